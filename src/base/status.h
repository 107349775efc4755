// What an operation below the programs reports (the file-access, query and
// remote layers): success, or which failure it met, with what a message
// about it needs. These layers print nothing; the program on top turns a
// failure into its own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/entity_id.h"

namespace resquery {

enum class status_code : int {
    ok = 0,
    unrecognised_name,     // the result name is not one of the four kinds
    dataset_not_found,     // `path`: no dataset of that name in the tree
    dataset_not_openable,  // `path`: a member of that name cannot be opened as a dataset
    not_a_kind,            // `path`: a dataset whose name and record type are not one of the four kinds
    no_domain,             // `domain` is not in the index at `path`
    rank_refused,          // `path` has `rank` dimensions
    record_size_refused,   // `path` stores records of `stored_size` bytes, not `record_size` of `type_name`
    record_type_refused,   // `path`'s record type is not the layout of `type_name`
    rows_too_large,        // `rows` rows of `record_size` bytes of `path` cannot be held
    too_short,             // `path` stores `stored_bytes`, too few for `rows` rows of `record_size`
    start_past_end,        // the first row asked for lies beyond the end of `path`
    library_failed,        // a library call failed; the library has printed its diagnostics
    out_of_memory,         // a buffer of the tool's own could not be allocated
    output_failed,         // a write of the report or of a message failed with `error_number`
    chunk_index_refused,   // `path`'s chunk index is damaged as `detail` says; nothing of it is read
    // The remote layer's, each with its one line of why in `detail` (the URL
    // masked, no secret):
    cannot_open,           // the file named `path` (as shown) cannot be opened; `detail` empty
                           // when the library's own diagnostics say why (a local file)
    remote_not_built,      // `path` is remote, and this build or its settings cannot read it
    bad_url,               // `path` is a malformed URL or s3:// name, or the endpoint is
    bad_credentials,       // one of the key pair is missing, or a value too long
    bad_variable,          // a control character in an AWS_* value
    remote_failed,         // a request failed for good
    type_unreadable,       // `path`'s stored record type is not one the tool reads, as `detail` says
    key_out_of_range,      // `path`'s unsigned 64-bit key holds a value above the signed range (`detail`)
};

struct status {
    status_code code = status_code::ok;
    std::string path;                 // the dataset concerned
    entity_id domain = 0;             // no_domain
    int rank = 0;                     // rank_refused
    std::size_t stored_size = 0;      // record_size_refused
    std::size_t record_size = 0;      // size of the record type expected
    const char* type_name = nullptr;  // name of the record type expected
    std::uint64_t rows = 0;           // rows_too_large, too_short
    std::uint64_t stored_bytes = 0;   // too_short
    int error_number = 0;             // output_failed: the errno of the failed write
    // A request to a remote file that failed for good on the way (the URL
    // masked, no secret): what the server or the network did, whatever the
    // code says the failure made of the read.
    std::string remote_reason;
    // chunk_index_refused: what is wrong with the index; type_unreadable,
    // key_out_of_range: what is wrong with the type or the key; the remote layer's
    // codes: the line that says why.
    std::string detail;

    bool ok() const { return code == status_code::ok; }
};

inline status failure(status_code code, std::string path = std::string()) {
    status s;
    s.code = code;
    s.path = std::move(path);
    return s;
}

// A failure of `code` with the line that says why.
inline status failure_because(status_code code, std::string why) {
    status s = failure(code);
    s.detail = std::move(why);
    return s;
}

// A failed write of the report or of a message, with the errno it left.
inline status output_failure(int error_number) {
    status s = failure(status_code::output_failed);
    s.error_number = error_number;
    return s;
}

}  // namespace resquery
