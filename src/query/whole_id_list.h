// ID lists in resquery's syntax with every number read whole, for the
// programs beyond resquery itself (numbers/whole_numbers.h reads the
// numbers). resquery keeps its own reading (query/id_list.h: read_number
// and parse_id_list), which takes what it can of a token and saturates at
// the signed 32-bit bounds; resquery_reads_whole says whether it reads a
// given argument as this reader does, for resquery-strict.
#pragma once

#include <cstddef>
#include <string>

#include "numbers/whole_numbers.h"
#include "query/id_list.h"

namespace resquery {

// One token of an ID list: a number, or FIRST:LAST split at its first colon.
// `span` is the range as written; a reversed one (first > last) asks for
// nothing, as in resquery's ID lists.
number_problem read_id_token(const char* p, const char* end, id_span& span);

// A refused token of an ID list, and why.
struct id_list_problem {
    std::string token;
    number_problem problem = number_problem::none;
};

// An ID list in resquery's syntax (tokens between runs of C-locale white
// space, ranges inclusive, a reversed range adding nothing), every number
// read whole. False with `problem` on the first token refused; `ids` is then
// incomplete.
bool read_whole_id_list(const char* text, std::size_t length, id_list& ids,
                        id_list_problem& problem);

// "'1e3' is not a signed decimal integer" and the like: the token as
// shown_text shows it, and what is wrong with it.
std::string id_problem_text(const id_list_problem& problem);

// Whether resquery's own reading of `domain_id` and `grid_id_string` takes
// every number whole, within its signed 32-bit range, with no bound of a
// range left empty; when not, `problem` says which argument and token.
bool resquery_reads_whole(const char* domain_id, const char* grid_id_string,
                          std::string& problem);

}  // namespace resquery
