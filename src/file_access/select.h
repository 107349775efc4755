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
//     record layout it stores; for any other the choice fails with
//     not_a_kind.
//  3. Any other text that begins with the prefix: the other programs fail
//     with dataset_not_found for it; resquery goes on to 4.
//  4. Anything else: the first kind whose substring the text contains, its
//     dataset found as for its canonical name in 1; unrecognised_name when
//     there is none.
#pragma once

#include <string>

#include <hdf5.h>

#include "base/status.h"
#include "records/result_kinds.h"

namespace resquery {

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
};

// Chooses the dataset `result_type` names in the open `file`. Fails with
// unrecognised_name (no kind; nothing is said of it here), or, with the
// path concerned, dataset_not_found, dataset_not_openable or not_a_kind.
[[nodiscard]] status select_result(hid_t file, const std::string& result_type,
                                   selection_rules rules, result_selection& chosen);

// Whether `result_type` can name a dataset at all, in some file: a canonical
// name, a text with a kind's substring, one with the prefix, or a path of
// names below it. For a program that refuses other texts before it opens the
// file.
bool may_name_result(const std::string& result_type);

}  // namespace resquery
