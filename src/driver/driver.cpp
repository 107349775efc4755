#include "driver/driver.h"

#include <string>

#include <hdf5.h>

#include "driver/messages.h"
#include "file_access/handle.h"
#include "query/id_list.h"
#include "query/query.h"
#include "records/result_kinds.h"
#include "remote/remote.h"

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

void print_usage(std::FILE* out, const char* program, const char* kinds_line) {
    std::fprintf(out, usage_line_1, program);
    std::fputs(kinds_line, out);
    std::fputs(usage_ids, out);
}

}  // namespace

int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 5) {
        print_usage(out, argc > 0 && argv[0] ? argv[0] : "resquery", usage_kinds_a);
        return 0;
    }
    const char* h5_file = argv[1];
    entity_id domain = read_number(argv[2]);
    const char* result_type = argv[3];
    const char* grid_id_string = argv[4];

    file_handle file;
    std::string shown_name, reason;
    if (open_result_file(h5_file, file, nullptr, shown_name, reason) != 0) {
        std::fflush(out);
        std::fputs(cannot_open_text(shown_name.c_str()).c_str(), err);
        if (!reason.empty()) std::fprintf(err, "%s\n", reason.c_str());
        std::fflush(err);
        return 1;
    }

    const result_kind_info* kind = select_result_kind(result_type);
    if (kind != nullptr) {
        // The query's failure does not change the exit status; its message
        // is printed here, once.
        print_failure(out, err, run_query(*kind, file.get(), domain, grid_id_string, out, err));
    } else {
        print_usage(out, argv[0], usage_kinds_b);
    }
    file.reset();
    return 0;
}

}  // namespace resquery
