// The ID list of the command line ("1:4 3 6") and the number reading shared
// with the domain argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/record_layout.h"

namespace resquery {

// C-locale white space: space, \t, \n, \v, \f, \r. Bytes of 128 and above
// are never white space.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal number from [text, end): leading white space, one optional
// sign, then digits up to the first character that is not a digit. No digits
// gives 0; values outside the signed 32-bit range saturate at its bounds. The
// result is widened to 64 bits. Independent of the width of `long`.
entity_id read_number(const char* text, const char* end);
entity_id read_number(const char* text);  // NUL-terminated

// An inclusive run of requested IDs, first <= last. A single ID is a run of
// one. The list keeps runs instead of expanded IDs, so that a range of four
// billion IDs costs sixteen bytes.
struct id_span {
    entity_id first;
    entity_id last;
};

// The requested IDs in the order written, duplicates kept.
struct id_list {
    std::vector<id_span> spans;
};

// From `position`, skips white space (advancing `position`), then sets `end`
// to the first white-space character after it or the end of the text.
void next_token(const char* text, std::size_t length, std::size_t& position, std::size_t& end);

// Parses the ID list. Never fails: text that is not a number reads as 0, and
// a range whose lower bound exceeds its upper bound adds nothing.
id_list parse_id_list(const char* text);

// Number of IDs the list asks for.
std::uint64_t id_count(const id_list& ids);

// The IDs one by one; for tests and small lists.
std::vector<entity_id> expand_ids(const id_list& ids);

}  // namespace resquery
