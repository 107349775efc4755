// The run of resquery: its arguments checked, the file opened, the result
// kind chosen, one query asked, and its failures reported.
#include "driver/driver.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <hdf5.h>

#include "messages/messages.h"
#include "base/handle.h"
#include "query/id_list.h"
#include "query/ask.h"
#include "file_access/select.h"
#include "records/result_kinds.h"
#include "file_access/record_source.h"
#include "remote/remote.h"

#ifndef RESQUERY_VERSION
#define RESQUERY_VERSION "unknown"
#endif
#ifndef RESQUERY_HDF5_LINK
#define RESQUERY_HDF5_LINK "unknown"
#endif

namespace resquery {

namespace {

const char usage_line_1[] = "Usage: %s h5_file domain_id restype_type grid_id_string \n";
const char usage_kinds_a[] =
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX and "
    "ELEMENTAL/STRESS/QUAD_CN\n";
const char usage_kinds_b[] =
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX, "
    "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4\n";
const char usage_ids[] =
    "  grid_id_string can be specified as \"1:4 3 6\", means ids from 1 to 4 and 3 and 6\n";

status print_usage(std::FILE* out, const char* program, const char* kinds_line) {
    errno = 0;
    if (std::fprintf(out, usage_line_1, program) < 0 || std::fputs(kinds_line, out) < 0 ||
        std::fputs(usage_ids, out) < 0)
        return write_failure();
    return status();
}

// What this build of the tool is: its version, the HDF5 release it was
// built with and how that is linked, and whether it reads remote files.
status print_version(std::FILE* out) {
    unsigned major = 0, minor = 0, release = 0;
    if (H5get_libversion(&major, &minor, &release) < 0) major = minor = release = 0;
    std::string text = "resquery " RESQUERY_VERSION "\n";
    text += "HDF5 " + std::to_string(H5_VERS_MAJOR) + "." + std::to_string(H5_VERS_MINOR) + "." +
            std::to_string(H5_VERS_RELEASE) + ", linked " RESQUERY_HDF5_LINK;
    // A shared library may be another release than the headers were.
    if (major != H5_VERS_MAJOR || minor != H5_VERS_MINOR || release != H5_VERS_RELEASE)
        text += " (running " + std::to_string(major) + "." + std::to_string(minor) + "." +
                std::to_string(release) + ")";
    text += "\n";
#ifdef RESQUERY_HAVE_CURL
    text += "remote files (http://, https://, s3://): readable\n";
#else
    text += "remote files (http://, https://, s3://): not readable, built without libcurl\n";
#endif
    errno = 0;
    if (std::fputs(text.c_str(), out) < 0) return write_failure();
    return status();
}

// The run up to its last write: the exit status it ends with, 0 or 1, and
// whether every write so far went through.
status run(int argc, char** argv, std::FILE* out, std::FILE* err, int& exit_status) {
    exit_status = 0;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return print_version(out);
    if (argc < 5) return print_usage(out, argc > 0 && argv[0] ? argv[0] : "resquery", usage_kinds_a);
    const char* h5_file = argv[1];
    entity_id domain = read_number(argv[2]);
    const char* result_type = argv[3];
    const char* grid_id_string = argv[4];

    file_handle file;
    status opened = open_result_file(h5_file, file, nullptr);
    if (!opened.ok()) {
        exit_status = 1;
        std::string text = cannot_open_text(opened.path.c_str());
        if (!opened.detail.empty()) text += opened.detail + "\n";
        return print_message(out, err, text);
    }

    result_selection chosen;
    status s = select_result(file.get(), result_type, selection_rules::resquery, chosen, true);
    if (s.code == status_code::unrecognised_name)
        return print_usage(out, argv[0], usage_kinds_b);
    // A path that names a dataset that cannot be read, or opened.
    if (!s.ok()) return print_message(out, err, failure_text(s));
    // The query's failure does not change the exit status; its message is
    // printed here, once. A failed write does, and has a message of its own.
    s = run_query(chosen, file.get(), domain, grid_id_string, out, err);
    if (s.code == status_code::output_failed) return s;
    // A request that failed for good made the library report a failed read
    // or a missing object; this line says what the server did.
    return print_message(out, err, failure_text(note_remote_failure(file.get(), s, true)));
}

}  // namespace

int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err) {
    int exit_status = 0;
    status s = run(argc, argv, out, err, exit_status);
    if (s.ok()) s = flush_checked(out);
    if (s.ok()) s = flush_checked(err);
    if (!s.ok()) return report_write_failure(err, s);
    return exit_status;
}

}  // namespace resquery
