#include "format.h"

#include <charconv>
#include <cstring>

namespace resquery {

namespace {

const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of v at p, which must have room for 20 bytes.
char* put_u64(char* p, std::uint64_t v) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* q = end;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        q -= 2;
        q[0] = digit_pairs[pair];
        q[1] = digit_pairs[pair + 1];
    }
    if (v >= 10) {
        unsigned pair = static_cast<unsigned>(v) * 2;
        q -= 2;
        q[0] = digit_pairs[pair];
        q[1] = digit_pairs[pair + 1];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    std::size_t n = static_cast<std::size_t>(end - q);
    std::memcpy(p, q, n);
    return p + n;
}

}  // namespace

char* put_i64(char* p, std::int64_t value) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return put_u64(p, magnitude);
}

char* put_i128(char* p, __int128 value) {
    unsigned __int128 magnitude = static_cast<unsigned __int128>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    const std::uint64_t ten19 = 10000000000000000000ULL;
    if (magnitude < ten19) return put_u64(p, static_cast<std::uint64_t>(magnitude));
    // Split into a high part and 19 low digits, zero-padded.
    char low[24];
    char* low_end = put_u64(low, static_cast<std::uint64_t>(magnitude % ten19));
    std::size_t low_len = static_cast<std::size_t>(low_end - low);
    p = put_i128(p, static_cast<__int128>(magnitude / ten19));
    std::memset(p, '0', 19 - low_len);
    p += 19 - low_len;
    std::memcpy(p, low, low_len);
    return p + low_len;
}

char* put_g(char* p, double value) {
    // std::to_chars with the general format and a precision is defined to
    // give printf's %.*g text in the C locale.
    std::to_chars_result r = std::to_chars(p, p + max_g_length, value, std::chars_format::general, 6);
    return r.ptr;
}

}  // namespace resquery
