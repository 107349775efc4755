// A result of the file read through its own record type, as a kind the
// questions can be asked of: what the read path and the sinks take of any
// kind (kind table entry, record layout, header), made from the dataset's
// stored type when it is chosen.
#pragma once

#include <memory>
#include <string>

#include <hdf5.h>

#include "base/status.h"
#include "file_access/discover.h"
#include "kinds/record_type.h"
#include "records/record_layout.h"
#include "records/result_kinds.h"

namespace resquery {

// Does not move once made: `info` points into it.
struct file_kind {
    discovered_result found;  // the dataset, its storage and its record type as stored
    record_type read;         // its records as read (widen_key)
    record_layout layout{};   // read's size; no fields of 8-byte elements
    std::string name;         // its path below /KORVELD/RESULT/
    std::string header;       // the report's header line
    result_kind_info info{};
};

// The kind of the dataset at `path` (open in `dataset`) of `file`. Fails,
// with `path`, as describe_result says the dataset cannot be read
// (type_unreadable, rank_refused, ...), or with library_failed.
[[nodiscard]] status read_file_kind(hid_t file, hid_t dataset, const std::string& path,
                                    std::shared_ptr<const file_kind>& kind);

}  // namespace resquery
