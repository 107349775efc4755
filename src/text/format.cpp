// The formatting of whole numbers and of doubles as %g, exact and without
// printf, with the table of powers of ten it uses.
#include "text/format.h"

#include <charconv>
#include <cstring>

namespace resquery {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digit words below are laid out for little-endian stores");

namespace {

const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline std::uint64_t pair_bytes(unsigned v) {
    std::uint16_t pair;
    std::memcpy(&pair, digit_pairs + 2 * v, 2);
    return pair;
}

// The smallest number of t + 1 digits, for t = 0..19.
const std::uint64_t least_of_length[20] = {
    0ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// Number of decimal digits of v (1 for 0). With 2^(bits-1) <= v < 2^bits,
// t = floor(bits * 1233 / 4096) = floor(bits * log10(2)) for bits <= 64,
// and v has t or t + 1 digits.
inline unsigned decimal_length(std::uint64_t v) {
    unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(v | 1));
    unsigned t = (bits * 1233) >> 12;
    return t + (v >= least_of_length[t]);
}

// Writes the digits of v at p, which must have room for 20 bytes. Knowing
// the length first lets the pairs go straight to their places.
char* put_digits(char* p, std::uint64_t v) {
    unsigned length = decimal_length(v);
    char* q = p + length;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        q -= 2;
        std::memcpy(q, digit_pairs + 2 * pair, 2);
    }
    if (v >= 10) {
        std::memcpy(q - 2, digit_pairs + 2 * v, 2);
    } else {
        q[-1] = static_cast<char>('0' + v);
    }
    return p + length;
}

// ---------------------------------------------------------------------------
// %g without printf.
//
// A positive finite double is v = m * 2^q with 2^52 <= m < 2^53 (subnormals
// are normalised into that range first), so 2^e2 <= v < 2^(e2+1) for
// e2 = q + 52. With k = floor(log10(2^e2)) we have 10^k <= 2^e2 < 10^(k+1),
// hence the scaled value
//
//     s = v * 10^(5-k)   lies in   [10^5, 2*10^6).
//
// %g keeps six significant digits: if s < 10^6 it rounds s to an integer D,
// otherwise it rounds s/10 (and the decimal exponent is one more). Rounding
// is to nearest of the exact binary value; only an exact tie goes to even.
//
// We compute s from a 64-bit truncated power of ten. For j = 5-k let
// P = floor(10^j / 2^t) with t = floor(log2(10^j)) - 63, so 2^63 <= P < 2^64
// and P <= 10^j/2^t < P + 1. Then z = m * P (exact in 128 bits, below 2^117)
// and s = (m * 10^j / 2^t) * 2^q, so with b = -(q + t):
//
//     z / 2^b  <=  s  <  (z + m) / 2^b  <  z / 2^b + 2^(53-b).
//
// Since z >= 2^115 and s < 2^21, b >= 95, so the computed value falls short
// of s by less than 2^-42, and keeping 64 fraction bits loses less than
// 2^-64 more. The computed s~ therefore satisfies s - 2^-41 < s~ <= s.
//
// Rounding only depends on where s lies within the unit of the sixth digit:
// the position of s past the truncated digits d, as a fraction of that unit
// (s - d, or s/10 - d in the s >= 10^6 case). The computed position falls
// short of the true one by less than 2^-41. Whenever it is more than 2^-40
// away from one half, the true position is on the same side of one half,
// and rounding up or down gives exactly printf's digits. Otherwise the value
// is an exact tie (a dyadic number of seven significant digits ending in 5,
// such as 1234565 or 12345.25, which printf rounds to even) or within 2^-40
// of one (about one value in 2^39 at random); those we hand to the standard
// library's exact fixed-precision conversion, which gives printf's text.
//
// The true position may reach 1 when s~ lies just below an integer (even
// below 10^5, or below 10^6 with s at or above it); the computed one is then
// far above one half and rounds up to that integer, as s does. Carries are
// handled on the rounded integer: D = 10^6 becomes 10^5 with the exponent
// one higher (999999.5 -> 1e+06, 9.999995e-05 -> 0.0001).
// ---------------------------------------------------------------------------

// floor(log10(2^e)) for |e| <= 2620.
constexpr int floor_log10_pow2(int e) { return (e * 315653) >> 20; }
// floor(log2(10^e)) for |e| <= 1233.
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

// Powers 10^j for j = 5 - k over every k a double can have.
constexpr int pow10_min = 5 - floor_log10_pow2(1023);    // largest doubles
constexpr int pow10_max = 5 - floor_log10_pow2(-1074);   // smallest subnormal
constexpr int pow10_count = pow10_max - pow10_min + 1;

struct pow10_table {
    std::uint64_t significand[pow10_count];  // floor(10^j / 2^t), top bit set
    bool exponents_agree;                     // t == floor_log2_pow10(j) - 63
};

// Exact big numbers for building the table while compiling.
const int big_limbs = 36;  // 1152 bits: 10^329 needs 1093, 2^1100 needs 1101
struct big_number {
    std::uint32_t limb[big_limbs];
};

constexpr int bit_length(const big_number& x) {
    for (int i = big_limbs - 1; i >= 0; --i) {
        if (x.limb[i] != 0) {
            int bits = 0;
            for (std::uint32_t v = x.limb[i]; v != 0; v >>= 1) ++bits;
            return 32 * i + bits;
        }
    }
    return 0;
}

// floor(x / 2^(length - 64)): the top 64 bits, zero-filled when shorter.
constexpr std::uint64_t top_64_bits(const big_number& x, int length) {
    std::uint64_t r = 0;
    for (int i = length - 1; i >= length - 64; --i) {
        std::uint64_t bit = i >= 0 ? (x.limb[i / 32] >> (i % 32)) & 1 : 0;
        r = (r << 1) | bit;
    }
    return r;
}

constexpr pow10_table make_pow10_table() {
    pow10_table table{};
    table.exponents_agree = true;

    // 10^j for j >= 0, exactly.
    big_number x{};
    x.limb[0] = 1;
    for (int j = 0; j <= pow10_max; ++j) {
        int length = bit_length(x);
        if (j >= pow10_min) {
            table.significand[j - pow10_min] = top_64_bits(x, length);
            if (length - 64 != floor_log2_pow10(j) - 63) table.exponents_agree = false;
        }
        std::uint64_t carry = 0;
        for (int i = 0; i < big_limbs; ++i) {
            std::uint64_t v = std::uint64_t{x.limb[i]} * 10 + carry;
            x.limb[i] = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
    }

    // 10^j for j < 0 as floor(2^B / 10^-j); repeated floor division by 10 is
    // the floor of the exact quotient.
    const int B = 1100;
    big_number y{};
    y.limb[B / 32] = std::uint32_t{1} << (B % 32);
    for (int j = -1; j >= pow10_min; --j) {
        std::uint64_t remainder = 0;
        for (int i = big_limbs - 1; i >= 0; --i) {
            std::uint64_t v = (remainder << 32) | y.limb[i];
            y.limb[i] = static_cast<std::uint32_t>(v / 10);
            remainder = v % 10;
        }
        int length = bit_length(y);
        table.significand[j - pow10_min] = top_64_bits(y, length);
        if (length - 64 - B != floor_log2_pow10(j) - 63) table.exponents_agree = false;
    }
    return table;
}

constexpr pow10_table powers_of_ten = make_pow10_table();
static_assert(powers_of_ten.exponents_agree, "floor_log2_pow10 disagrees with the table");
static_assert(powers_of_ten.significand[-pow10_min] == std::uint64_t{1} << 63, "10^0");
static_assert(powers_of_ten.significand[1 - pow10_min] == std::uint64_t{10} << 60, "10^1");

// Every binade's power of ten is in the table, and its product with m has
// the binary point at bit 95..100 (s~ between 2^16 and 2^21).
constexpr bool scaling_fits() {
    for (int e2 = -1074; e2 <= 1023; ++e2) {
        int j = 5 - floor_log10_pow2(e2);
        int b = 63 - (e2 - 52) - floor_log2_pow10(j);
        if (j < pow10_min || j > pow10_max || b < 95 || b > 100) return false;
    }
    return true;
}
static_assert(scaling_fits(), "scaling out of range");

// The six digits of 100000 <= d <= 999999 as ASCII bytes 0..5 of a word.
inline std::uint64_t six_digits(std::uint32_t d) {
    std::uint32_t high = d / 10000;
    std::uint32_t low = d - high * 10000;
    std::uint32_t middle = low / 100;
    low -= middle * 100;
    return pair_bytes(high) | (pair_bytes(middle) << 16) | (pair_bytes(low) << 32);
}

// Near an exact tie: the standard library's exact conversion decides.
__attribute__((noinline, cold)) char* put_g_exactly(char* p, double value) {
    return std::to_chars(p, p + max_g_length, value, std::chars_format::general, 6).ptr;
}

}  // namespace

char* put_i64(char* p, std::int64_t value) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    return put_digits(p, magnitude);
}

char* put_u64(char* p, std::uint64_t value) { return put_digits(p, value); }

char* put_i128(char* p, __int128 value) {
    unsigned __int128 magnitude = static_cast<unsigned __int128>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    const std::uint64_t ten19 = 10000000000000000000ULL;
    if (magnitude < ten19) return put_digits(p, static_cast<std::uint64_t>(magnitude));
    // Split into a high part and 19 low digits, zero-padded.
    char low[24];
    char* low_end = put_digits(low, static_cast<std::uint64_t>(magnitude % ten19));
    std::size_t low_len = static_cast<std::size_t>(low_end - low);
    p = put_i128(p, static_cast<__int128>(magnitude / ten19));
    std::memset(p, '0', 19 - low_len);
    p += 19 - low_len;
    std::memcpy(p, low, low_len);
    return p + low_len;
}

char* put_g(char* p, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char* start = p;
    *p = '-';
    p += bits >> 63;

    unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7ff;
    std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t m;
    int q;
    if (__builtin_expect(biased != 0 && biased != 0x7ff, 1)) {
        m = fraction | (std::uint64_t{1} << 52);
        q = static_cast<int>(biased) - 1075;
    } else if (biased == 0x7ff) {
        std::memcpy(p, fraction != 0 ? "nan" : "inf", 3);
        return p + 3;
    } else if (fraction == 0) {
        *p = '0';
        return p + 1;
    } else {
        int shift = __builtin_clzll(fraction) - 11;
        m = fraction << shift;
        q = -1074 - shift;
    }

    // s~ = v * 10^(5-k) as a 64.64 fixed-point number (see above). Shifting
    // m by 100 - b puts the binary point of z at bit 100 for every double.
    int k = floor_log10_pow2(q + 52);
    int j = 5 - k;
    int b = 63 - q - floor_log2_pow10(j);  // 95..100
    unsigned __int128 z =
        static_cast<unsigned __int128>(m << (100 - b)) * powers_of_ten.significand[j - pow10_min];
    std::uint64_t high = static_cast<std::uint64_t>(z >> 64);
    std::uint64_t integer = high >> 36;
    std::uint64_t fraction_bits = (high << 28) | (static_cast<std::uint64_t>(z) >> 36);

    // d: the six leading digits, truncated; position: where s lies between
    // d and d + 1 on the scale of the sixth digit, in units of 2^-64.
    std::uint32_t d = static_cast<std::uint32_t>(integer);
    std::uint64_t position = fraction_bits;
    int x = k;
    if (integer >= 1000000) {
        // Seven digits: drop the last, which moves into the position. With
        // 2^64/10 truncated this falls at most 7 units short of the exact
        // (r + fraction) / 10, well inside the margin below.
        std::uint64_t tenth = integer / 10;
        std::uint64_t r = integer - tenth * 10;
        d = static_cast<std::uint32_t>(tenth);
        position = r * 0x1999999999999999ULL + fraction_bits / 10;
        x = k + 1;
    }
    const std::uint64_t half = std::uint64_t{1} << 63;
    const std::uint64_t margin = std::uint64_t{1} << 24;  // 2^-40
    if (__builtin_expect(position - (half - margin) <= 2 * margin, 0))
        return put_g_exactly(start, value);
    d += position > half;

    // Significant digits once trailing zeros go. d is a multiple of c
    // exactly when d * ceil(2^64/c) mod 2^64 < ceil(2^64/c) (for d < 2^32);
    // five independent tests keep the length off the digits' critical path.
    // The carry case d = 10^6 counts five zeros, which is right for 10^5.
    std::uint64_t d64 = d;
    unsigned n = 6 - (d64 * 0x199999999999999AULL < 0x199999999999999AULL) -
                 (d64 * 0x028F5C28F5C28F5DULL < 0x028F5C28F5C28F5DULL) -
                 (d64 * 0x004189374BC6A7F0ULL < 0x004189374BC6A7F0ULL) -
                 (d64 * 0x00068DB8BAC710CCULL < 0x00068DB8BAC710CCULL) -
                 (d64 * 0x0000A7C5AC471B48ULL < 0x0000A7C5AC471B48ULL);
    if (d == 1000000) {
        d = 100000;
        ++x;
    }

    std::uint64_t w = six_digits(d);

    if (x >= -4 && x < 6) {
        if (x >= 0) {
            // ddd.ddd: the point after x + 1 digits, dropped with no fraction.
            unsigned whole = static_cast<unsigned>(x) + 1;
            std::uint64_t head = w & ((std::uint64_t{1} << (8 * whole)) - 1);
            std::uint64_t text = head | (std::uint64_t{'.'} << (8 * whole)) | ((w - head) << 8);
            std::memcpy(p, &text, 8);
            return p + (n > whole ? n + 1 : whole);
        }
        // 0.000ddd
        std::memcpy(p, "0.000000", 8);
        p += 1 - x;
        std::memcpy(p, &w, 8);
        return p + n;
    }

    // d.ddddde+XX
    std::uint64_t head = w & 0xff;
    std::uint64_t text = head | (std::uint64_t{'.'} << 8) | ((w - head) << 8);
    std::memcpy(p, &text, 8);
    p += n > 1 ? n + 1 : 1;
    p[0] = 'e';
    p[1] = x < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(x < 0 ? -x : x);
    if (e < 100) {
        std::memcpy(p + 2, digit_pairs + 2 * e, 2);
        return p + 4;
    }
    p[2] = static_cast<char>('0' + e / 100);
    std::memcpy(p + 3, digit_pairs + 2 * (e % 100), 2);
    return p + 5;
}

}  // namespace resquery
