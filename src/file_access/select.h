// Choosing the result dataset a `result_type` names, the same way in every
// program on the library. In this order:
//
//  1. One of the four canonical names ("NODAL/DISPLACEMENT", ...), with or
//     without the "/KORVELD/RESULT/" prefix: that kind. resquery finds its
//     dataset by the kind's search (the first of that name, depth first, in
//     the kind's group); the other programs take the dataset at exactly that
//     path when one is there, reached by hard links, and the search
//     otherwise. The two differ when a subgroup that sorts first holds a
//     dataset of the same name.
//  2. The path, with or without the prefix, of a dataset reached by hard
//     links only: exactly that dataset, its index at the same path under
//     /INDEX. Its kind is the one whose dataset name (DISPLACEMENT,
//     DISPLACEMENT_CPLX, QUAD_CN, QUAD4) is the dataset's own name and whose
//     record layout it stores; any other is read through its own record
//     type (file_access/file_kind.h), or the choice fails with the reason it
//     cannot be (type_unreadable, rank_refused, ...).
//  3. Any other text that begins with the prefix: the other programs fail
//     with dataset_not_found for it; resquery goes on to 4.
//  4. Anything else: the first kind whose substring the text contains, its
//     dataset found as for its canonical name in 1; unrecognised_name when
//     there is none.
#pragma once

#include <memory>
#include <string>

#include <hdf5.h>

#include "base/status.h"
#include "records/result_kinds.h"

namespace resquery {

struct file_kind;

enum class selection_rules {
    resquery,  // resquery: canonical names and unknown paths as the substring search takes them
    exact,     // resquery-batch, resquery-info and Python: a path means that dataset or nothing
};

struct result_selection {
    const result_kind_info* kind = nullptr;
    // The full path of the chosen result dataset, or empty: the kind's
    // search in the group tree finds it.
    std::string path;
    bool by_path = false;  // chosen as the dataset at the path the text names (2 above)
    // A dataset of none of the four kinds, read through its own record type:
    // `kind` points into it.
    std::shared_ptr<const file_kind> read_kind;
};

// Chooses the dataset `result_type` names in the open `file`. Fails with
// unrecognised_name (no kind; nothing is said of it here), or, with the
// path concerned, dataset_not_found, dataset_not_openable, or why a dataset of
// no kind cannot be read.
// Without `other_kinds` a dataset of none of the four kinds fails with
// not_a_kind, for a caller that cannot yet answer with its records.
[[nodiscard]] status select_result(hid_t file, const std::string& result_type,
                                   selection_rules rules, result_selection& chosen,
                                   bool other_kinds = false);

// Whether `result_type` can name a dataset at all, in some file: a canonical
// name, a text with a kind's substring, one with the prefix, or a path of
// names below it. For a program that refuses other texts before it opens the
// file.
bool may_name_result(const std::string& result_type);

}  // namespace resquery
