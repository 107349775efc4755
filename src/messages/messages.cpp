// The texts of the tools' messages, the checked writes of them, and the
// closing of the output streams.
#include "messages/messages.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/library_printer.h"

namespace resquery {

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* text, ...) {
    std::va_list args;
    va_start(args, text);
    std::va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, text, args);
    va_end(args);
    std::string s;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), text, again);
        s.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return s;
}

}  // namespace

namespace {

std::string code_text(const status& s) {
    const char* path = s.path.c_str();
    switch (s.code) {
        case status_code::ok:
        case status_code::start_past_end:
        case status_code::library_failed:
            return std::string();
        case status_code::unrecognised_name:
            return "Only one of NODAL/DISPLACEMENT, NODAL/DISPLACEMENT_CPLX, "
                   "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4 can be speficied as a "
                   "result type\n";
        case status_code::dataset_not_found:
            return format("No dataset with name %s was found\n", path);
        case status_code::dataset_not_openable:
            return format("Dataset %s was found but cannot be opened\n", path);
        case status_code::not_a_kind:
            return format("cannot read %s: the record type is not one of the four kinds\n", path);
        case status_code::no_domain:
            return format("No domain %" PRId64 " found in the damain index dataset %s\n",
                          static_cast<std::int64_t>(s.domain), path);
        case status_code::rank_refused:
            return format("Cannot read dataset %s: it has %d dimensions, expected 1\n", path,
                          s.rank);
        case status_code::record_size_refused:
            return format("Cannot read dataset %s: its records are %zu bytes, expected %zu bytes "
                          "of %s\n",
                          path, s.stored_size, s.record_size, s.type_name);
        case status_code::record_type_refused:
            return format("Cannot read dataset %s: its record type does not have the layout of "
                          "%s\n",
                          path, s.type_name);
        case status_code::rows_too_large:
            return format("Cannot read dataset %s: %" PRIu64 " rows of %zu bytes do not fit in "
                          "memory\n",
                          path, s.rows, s.record_size);
        case status_code::too_short:
            return format("Cannot read dataset %s: it stores %" PRIu64 " bytes, too few for %" PRIu64
                          " rows of %zu bytes\n",
                          path, s.stored_bytes, s.rows, s.record_size);
        case status_code::out_of_memory:
            return "Cannot allocate the report's buffers: out of memory\n";
        case status_code::output_failed:
            return format("Cannot write the report: %s\n", std::strerror(s.error_number));
        case status_code::cannot_open:
        case status_code::remote_not_built:
        case status_code::bad_url:
        case status_code::bad_credentials:
        case status_code::bad_variable:
        case status_code::remote_failed:
            // The programs say these in their own words (cannot_open_text).
            return s.detail.empty() ? std::string() : s.detail + "\n";
        case status_code::chunk_index_refused:
            return format("Cannot read dataset %s: its chunk index is damaged (%s)\n", path,
                          s.detail.c_str());
        case status_code::type_unreadable:
        case status_code::key_out_of_range:
            return format("Cannot read dataset %s: %s\n", path, s.detail.c_str());
    }
    return std::string();
}

}  // namespace

std::string failure_text(const status& s) {
    std::string text = code_text(s);
    if (!s.remote_reason.empty()) text += remote_failure_text(s.remote_reason);
    return text;
}

std::string cannot_open_text(const char* h5_file) {
    return format("Cannot open hdf5 file %s\n", h5_file);
}

std::string remote_failure_text(const std::string& reason) {
    return "Remote read failed: " + reason + "\n";
}

status write_failure() { return output_failure(errno != 0 ? errno : EIO); }

status flush_checked(std::FILE* stream) {
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) return write_failure();
    return status();
}

status print_message(std::FILE* out, std::FILE* err, const std::string& text) {
    if (text.empty()) return status();
    status s = flush_checked(out);
    if (!s.ok()) return s;
    errno = 0;
    if (std::fputs(text.c_str(), err) < 0) return write_failure();
    return flush_checked(err);
}

int report_write_failure(std::FILE* err, const status& s) {
    std::fputs(failure_text(s).c_str(), err);
    std::fflush(err);
    return write_failed_status;
}

int close_output(std::FILE* out, std::FILE* err, int exit_status) {
    errno = 0;
    bool closed = std::fclose(out) == 0;
    if (!closed && exit_status != write_failed_status)
        return report_write_failure(err, write_failure());
    if (std::fflush(err) != 0 || std::ferror(err)) return write_failed_status;
    return exit_status;
}

void keep_library_diagnostics_if_asked(bool verbose) {
    const char* asked = std::getenv("RESQUERY_DIAGNOSTICS");
    if (verbose || (asked != nullptr && std::strcmp(asked, "1") == 0)) return;
    library_printer_off();
}

}  // namespace resquery
