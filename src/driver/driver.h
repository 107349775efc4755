// The run driver: arguments, the file, the result kind, one query.
#pragma once

#include <cstdio>

namespace resquery {

enum class result_kind { displacement_cplx, displacement, quad_cn, quad4 };

struct result_kind_choice {
    const char* selector;        // substring searched in result_type
    result_kind kind;
    const char* canonical_name;  // result name handed to the query
};

// Picks the result kind: the first choice, in the order complex displacement,
// displacement, QUAD_CN, QUAD4, whose selector occurs anywhere in
// `result_type` (case-sensitive). Returns nullptr when none does.
const result_kind_choice* select_result_kind(const char* result_type);

// Runs the tool on the argument vector; returns the exit status.
int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace resquery
