// The number reader of the programs beyond resquery itself: resquery-batch's
// domains and IDs, Python's ID strings, resquery-info's --find and the
// remote settings. A number is a signed decimal 64-bit integer written
// whole: one optional sign, then ASCII digits and nothing else. Anything
// else is refused, never read in part. ID lists read this way are
// query/whole_id_list.h.
#pragma once

#include <cstddef>
#include <string>

#include "base/entity_id.h"

namespace resquery {

enum class number_problem {
    none,
    empty,         // no text at all (an empty bound of a range: ":5", "5:")
    not_decimal,   // anything but one optional sign and ASCII digits: 1e3, 2x, ٣, 0x10
    out_of_range,  // beyond the signed 64-bit range
};

// Reads [p, end) whole as a signed decimal 64-bit integer.
number_problem read_whole_number(const char* p, const char* end, entity_id& value);

// What is wrong with a number, after its token in a message: "is not a
// signed decimal integer" and the like.
const char* number_problem_words(number_problem problem);

// A text of the input for a message: control bytes (below 0x20, and 0x7f)
// as \xNN, cut after `most` bytes with "..." after it (0: not cut).
std::string shown_text(const char* text, std::size_t n, std::size_t most = 80);

}  // namespace resquery
