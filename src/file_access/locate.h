// Finding the result and index datasets of a result kind in the file's group
// tree.
#pragma once

#include <string>

#include <hdf5.h>

#include "base/handle.h"
#include "base/status.h"
#include "records/result_kinds.h"

namespace resquery {

// Finds the result dataset (index_flag false) or its index dataset under
// /INDEX (index_flag true) for a canonical result name, optionally given
// with the "/KORVELD/RESULT/" prefix. Succeeds with an open dataset in
// `dataset` and its full path in `path`; fails with unrecognised_name,
// dataset_not_found or dataset_not_openable. `path` is set whenever the name
// is recognised.
[[nodiscard]] status locate_dataset(hid_t file, const char* result_name, bool index_flag,
                                    dataset_handle& dataset, std::string& path);

// The same for a kind of the table, as the query and the session have it:
// never unrecognised_name.
[[nodiscard]] status locate_dataset(hid_t file, const result_kind_info& kind, bool index_flag,
                                    dataset_handle& dataset, std::string& path);

// Opens the dataset at the full `path` (an HDF5 path from the root, its
// names separated by single slashes), reached by hard links only, as the
// search follows them. Fails with dataset_not_found when there is no such
// dataset there (nothing, a group, a soft or external link on the way, an
// empty name or "." in the path), and with dataset_not_openable when it is a
// dataset that cannot be opened.
[[nodiscard]] status open_dataset_at(hid_t file, const std::string& path, dataset_handle& dataset);

// The result dataset (index_flag false) or its index of a kind: found by the
// kind's search when `chosen_path` is empty, else the dataset at that full
// path, its index at the same path under /INDEX. `path` is set as by
// locate_dataset.
[[nodiscard]] status locate_chosen(hid_t file, const result_kind_info& kind,
                                   const std::string& chosen_path, bool index_flag,
                                   dataset_handle& dataset, std::string& path);

// Depth-first search of `group` (members in increasing name order, each
// group object searched once) for a dataset named `name`. Succeeds with the
// dataset opened; fails with dataset_not_found when there is none, or
// dataset_not_openable when a member matches by name but cannot be opened as
// a dataset (the path of either is the caller's to set).
[[nodiscard]] status find_dataset(hid_t group, const char* name, dataset_handle& dataset);

}  // namespace resquery
