// Every result a file holds: the datasets below /KORVELD/RESULT/, load cases
// and subcases in their subgroups included, each with what it stores and
// whether the tool can read it from its own record type.
#pragma once

#include <string>
#include <vector>

#include <hdf5.h>

#include "base/status.h"
#include "kinds/record_type.h"

namespace resquery {

enum class storage_kind { contiguous, chunked, compact, virtual_layout, unknown };

// One filter of a chunked dataset's pipeline, as the library names it.
struct storage_filter {
    int id = 0;        // H5Z_filter_t: 1 deflate, 2 shuffle, ...
    std::string name;  // the name stored with the filter ("deflate", ...), may be empty
};

struct dataset_storage {
    storage_kind kind = storage_kind::unknown;
    hsize_t chunk_rows = 0;  // chunked: rows per chunk
    std::vector<storage_filter> filters;
};

// One dataset below /KORVELD/RESULT/.
struct discovered_result {
    std::string path;        // its full path, /KORVELD/RESULT/...
    std::string index_path;  // /INDEX + path
    int rank = 0;
    hsize_t rows = 0;  // its extent, for a one-dimensional dataset
    hsize_t domains = 0;  // rows of its index, when the index can be read
    dataset_storage storage;
    record_type type;  // when its record type can be read (also when the index cannot)
    bool type_read = false;
    // Success when the tool can be asked about it; otherwise why not, with
    // `path` set: type_unreadable (its type, or its index: no index, an
    // index that is not one-dimensional or does not have the index record's
    // layout), rank_refused, dataset_not_openable.
    status readable;
};

// What dataset_storage says of `dataset`.
dataset_storage storage_of(hid_t dataset);

// Describes the dataset at `path` (open in `dataset`) of `file`, with its
// index looked for at the same path under /INDEX.
discovered_result describe_result(hid_t file, hid_t dataset, const std::string& path);

// Whether the index at `index_path` can be read: one-dimensional, of the
// index record's layout; its rows in `rows`. The failure is the one the read
// of the index meets, with the index's path.
[[nodiscard]] status check_result_index(hid_t file, const std::string& index_path, hsize_t& rows);

// Every dataset below /KORVELD/RESULT/ of `file`, reached by hard links
// only, in the order the tool's searches visit them (depth first, names in
// increasing order), each described by describe_result. A file without the
// group gives none. A dataset reached by more than one path is listed under
// each.
std::vector<discovered_result> discover_results(hid_t file);

// "contiguous", "chunked", "compact", "virtual", "unknown".
const char* storage_name(storage_kind kind);

}  // namespace resquery
