// Number formatting for the report: the same bytes as C's %ld and %g, without
// going through printf.
#pragma once

#include <cstdint>

namespace resquery {

// Longest text put_g can write ("-2.22507e-308" is 13 bytes).
const int max_g_length = 32;
// Longest text of a signed 64-bit integer.
const int max_i64_length = 20;

// Writes `value` as a signed decimal number at p; returns the end.
char* put_i64(char* p, std::int64_t value);

// Writes `value` as an unsigned decimal number at p; returns the end.
char* put_u64(char* p, std::uint64_t value);

// Writes `value` as a signed 128-bit decimal number at p; returns the end.
char* put_i128(char* p, __int128 value);

// Writes `value` as C's %g does in the C locale (six significant digits,
// trailing zeros dropped, exponent form below 1e-4 and from 1e6 on, at least
// two exponent digits, "inf", "-inf", "nan", "-nan"); returns the end.
// p must have room for max_g_length bytes: whole words are stored, so bytes
// past the returned end (but within that room) may be overwritten.
char* put_g(char* p, double value);

}  // namespace resquery
