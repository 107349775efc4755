// The texts of single values that the report, resquery-batch's CSV and JSON
// lines and the results read from the file's own record types share: texts
// from the file under the terminal rule, CSV and JSON strings, and reals
// exact. Each writes at p and returns the end; the caller gives the room.
// The texts of strings are out of line (text/value_text.cpp): they are
// rare beside numbers, and kept out of the loops that write the numbers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace resquery {

inline char* put_word(char* p, const char* word) {
    std::size_t n = std::strlen(word);
    std::memcpy(p, word, n);
    return p + n;
}

// The bytes of a stored text of `size` bytes up to its first NUL.
inline std::size_t stored_text_length(const char* text, std::size_t size) {
    const void* nul = std::memchr(text, '\0', size);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
}

inline bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A text of the file in the report: its bytes as stored, except that on a
// terminal each control character (below 0x20, and 0x7f) is written as '?',
// so that bytes of the file cannot split a line or drive the terminal.
inline char* put_shown_text(char* p, const char* text, std::size_t n, bool on_terminal) {
    std::memcpy(p, text, n);
    if (on_terminal)
        for (std::size_t i = 0; i < n; ++i)
            if (is_control(static_cast<unsigned char>(p[i]))) p[i] = '?';
    return p + n;
}

// Longest text of put_real_number, put_csv_real and put_json_real.
const int max_exact_real_length = 32;

// A finite real in the shortest form that reads back as the same value of
// its width (double, or float for a 4-byte real), always with a point or an
// exponent, so that no reader takes it for an integer: 3.0 and -0.0 (which
// json.loads, and pandas for a column of whole values, would give as the ints
// 3 and 0), and whole values of more than 16 digits in scientific form
// (2.2276328739618148e+21, which as 22 digits overflows the integer parsers
// of pandas).
template <class Real>
char* put_real_number(char* p, Real v) {
    char* start = p;
    p = std::to_chars(p, p + max_exact_real_length, v).ptr;
    for (const char* c = start; c < p; ++c)
        if (*c == '.' || *c == 'e') return p;
    if (p - start - (v < 0) <= 16) return put_word(p, ".0");
    return std::to_chars(start, start + max_exact_real_length, v, std::chars_format::scientific)
        .ptr;
}

// CSV: nan for a NaN of either sign, as the man page has it (its sign and
// payload are not kept), inf and -inf.
template <class Real>
char* put_csv_real(char* p, Real v) {
    if (std::isnan(v)) return put_word(p, "nan");
    if (std::isinf(v)) return put_word(p, v > 0 ? "inf" : "-inf");
    return put_real_number(p, v);
}

// JSON has no words for them; these are the ones Python's json and pandas
// read.
template <class Real>
char* put_json_real(char* p, Real v) {
    if (std::isnan(v)) return put_word(p, "NaN");
    if (std::isinf(v)) return put_word(p, v > 0 ? "Infinity" : "-Infinity");
    return put_real_number(p, v);
}

// A CSV field, quoted when it holds a comma, a quote or a line break (the
// quotes inside doubled); on a terminal control characters show as '?'.
// At most 2 * n + 2 bytes.
char* put_csv_text(char* p, const char* text, std::size_t n, bool on_terminal);

// A JSON string: quotes and backslashes escaped, and every control byte and
// every byte from 0x80 on as \u00XX, the code point of the same number, so
// that the line is ASCII whatever the bytes and they can be had back.
// At most 6 * n + 2 bytes.
char* put_json_text(char* p, const char* text, std::size_t n);

}  // namespace resquery
