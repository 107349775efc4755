// The reading of whole numbers, the words of their problems, and the shown
// form of a text in a message.
#include "numbers/whole_numbers.h"

#include <cstdint>

namespace resquery {

number_problem read_whole_number(const char* p, const char* end, entity_id& value) {
    if (p == end) return number_problem::empty;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p == end) return number_problem::not_decimal;
    // Accumulated as a negative number, whose range is the larger; past the
    // range the digits are still checked, so that 99...9x is not_decimal.
    const entity_id lowest = INT64_MIN;
    entity_id v = 0;
    bool overflow = false;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return number_problem::not_decimal;
        int digit = *p - '0';
        if (overflow || v < (lowest + digit) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 - digit;
    }
    if (overflow || (!negative && v == lowest)) return number_problem::out_of_range;
    value = negative ? v : -v;
    return number_problem::none;
}

const char* number_problem_words(number_problem problem) {
    switch (problem) {
        case number_problem::empty:
            return "is a range with an empty bound";
        case number_problem::out_of_range:
            return "is beyond the signed 64-bit range";
        default:
            return "is not a signed decimal integer";
    }
}

std::string shown_text(const char* text, std::size_t n, std::size_t most) {
    static const char hex[] = "0123456789abcdef";
    bool cut = most > 0 && n > most;
    if (cut) n = most;
    std::string s;
    s.reserve(n + 3);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    if (cut) s += "...";
    return s;
}

}  // namespace resquery
