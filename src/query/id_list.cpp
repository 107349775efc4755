// The parsing of the command line's ID list and the count and expansion of
// its IDs.
#include "query/id_list.h"

#include <cstring>

namespace resquery {

entity_id read_number(const char* text, const char* end) {
    const char* p = text;
    while (p < end && is_space(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // The magnitude stops growing once it passes the 32-bit range, so any
    // number of digits can follow without overflow.
    const std::int64_t limit = 2147483648LL;
    std::int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        // The last growth step starts from at most 2147483648, so the magnitude peaks at
        // 21474836489, well within 64 bits.
        if (magnitude <= limit) magnitude = magnitude * 10 + (*p - '0');
    }
    // The bounds differ by one: "-2147483648" is kept as it is, while "2147483648" becomes
    // 2147483647.
    if (negative) return magnitude >= limit ? -limit : -magnitude;
    return magnitude >= limit ? limit - 1 : magnitude;
}

entity_id read_number(const char* text) {
    return read_number(text, text + std::strlen(text));
}

void next_token(const char* text, std::size_t length, std::size_t& position, std::size_t& end) {
    while (position < length && is_space(text[position])) ++position;
    end = position;
    while (end < length && !is_space(text[end])) ++end;
}

id_list parse_id_list(const char* text) {
    id_list ids;
    std::size_t length = std::strlen(text);
    std::size_t position = 0;
    for (;;) {
        std::size_t end = 0;
        next_token(text, length, position, end);
        if (position == end) break;  // only white space was left

        const char* token = text + position;
        const char* token_end = text + end;
        // The search is bounded by the token, so "1 : 4" is three tokens, the middle one reading
        // as the range 0 to 0.
        const char* colon = static_cast<const char*>(std::memchr(token, ':', end - position));
        if (colon != nullptr) {
            entity_id lower = read_number(token, colon);
            // Reading stops at a second colon, so "1:4:6" is 1 to 4. An empty side reads as 0:
            // ":5" is 0 to 5, and "5:" is dropped as reversed.
            entity_id upper = read_number(colon + 1, token_end);
            // Keeps first <= last, which id_count and expand_ids rely on.
            if (lower <= upper) ids.spans.push_back({lower, upper});
        } else {
            entity_id id = read_number(token, token_end);
            ids.spans.push_back({id, id});
        }
        position = end;
    }
    return ids;
}

std::uint64_t id_count(const id_list& ids) {
    std::uint64_t count = 0;
    // Overlapping spans count twice: "1:4 3 6" gives 4 + 1 + 1 = 6.
    for (const id_span& span : ids.spans)
        count += static_cast<std::uint64_t>(span.last - span.first) + 1;
    return count;
}

std::vector<entity_id> expand_ids(const id_list& ids) {
    std::vector<entity_id> out;
    for (const id_span& span : ids.spans)
        for (entity_id id = span.first;; ++id) {
            out.push_back(id);
            // Tested after the push, so the last ID is included; a reversed span would run past
            // it.
            if (id == span.last) break;
        }
    return out;
}

}  // namespace resquery
