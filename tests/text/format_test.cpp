// The report's number formatting against the C library's own printf, on
// tens of millions of values: every kind of double (random bit patterns,
// every decimal magnitude, short decimal forms, exact ties and their
// neighbours, the boundaries where %g changes form or carries a digit) and
// every kind of 64- and 128-bit integer.
//
// RESQUERY_FORMAT_SAMPLES sets how many random reals are drawn (default
// 20000000); the sanitizer build sets it lower.

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/format.h"

using namespace resquery;

namespace {

std::uint64_t random_sample_count() {
    const char* text = std::getenv("RESQUERY_FORMAT_SAMPLES");
    if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
    return 20000000;
}

// A fixed, well-mixed 64-bit value for each index, so that any slice of the
// indices can be checked on its own thread and a failure can be replayed.
std::uint64_t mixed(std::uint64_t i) {
    std::uint64_t z = i * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double from_bits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint64_t bits_of(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// v moved by `steps` representable doubles (towards +inf when positive).
double step(double v, int steps) {
    for (; steps > 0; --steps) v = std::nextafter(v, HUGE_VAL);
    for (; steps < 0; ++steps) v = std::nextafter(v, -HUGE_VAL);
    return v;
}

std::string g_text(double v) {
    char buffer[max_g_length];
    return std::string(buffer, put_g(buffer, v));
}

// Runs check(i, mismatch) for every i < count on all cores; check returns
// false and fills `mismatch` on a difference. Reports how many values were
// compared and the first differences.
template <class Check>
void compare_all(const char* what, std::uint64_t count, Check check) {
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    if (threads > 16) threads = 16;
    if (count < 100000) threads = 1;

    std::mutex lock;
    std::vector<std::string> first;
    std::uint64_t differences = 0;
    auto work = [&](std::uint64_t begin, std::uint64_t end) {
        std::uint64_t local = 0;
        std::string mismatch;
        for (std::uint64_t i = begin; i < end; ++i) {
            if (check(i, mismatch)) continue;
            if (local++ < 10) {
                std::lock_guard<std::mutex> guard(lock);
                if (first.size() < 10) first.push_back(mismatch);
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        differences += local;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work, count * t / threads, count * (t + 1) / threads);
    for (std::thread& thread : pool) thread.join();

    std::printf("[          ] %s: %" PRIu64 " values compared with printf\n", what, count);
    std::string report;
    for (const std::string& line : first) report += "  " + line + "\n";
    EXPECT_EQ(differences, 0u) << what << ": " << differences << " of " << count
                               << " values differ from printf, first ones:\n"
                               << report;
}

// put_g against snprintf("%g") for value(i), i < count. Also checks that
// put_g keeps within max_g_length bytes.
template <class Value>
void expect_reals_match(const char* what, std::uint64_t count, Value value) {
    compare_all(what, count, [&](std::uint64_t i, std::string& mismatch) {
        double v = value(i);
        char expected[64];
        int length = std::snprintf(expected, sizeof expected, "%g", v);
        char buffer[max_g_length + 8];
        std::memset(buffer + max_g_length, '#', 8);
        char* end = put_g(buffer, v);
        bool same = end - buffer == length && std::memcmp(buffer, expected, length) == 0;
        bool contained = std::memcmp(buffer + max_g_length, "########", 8) == 0;
        if (same && contained) return true;
        char line[160];
        std::snprintf(line, sizeof line, "bits %016" PRIx64 ": printf \"%s\", put_g \"%.*s\"%s",
                      bits_of(v), expected, static_cast<int>(end - buffer), buffer,
                      contained ? "" : " (wrote past max_g_length)");
        mismatch = line;
        return false;
    });
}

void expect_reals_match(const char* what, const std::vector<double>& values) {
    expect_reals_match(what, values.size(), [&](std::uint64_t i) { return values[i]; });
}

TEST(Format, RealsPrintAsPercentG) {
    struct g_case {
        double value;
        const char* text;
    };
    const g_case cases[] = {
        {0.5, "0.5"},
        {1e6, "1e+06"},
        {1e-5, "1e-05"},
        {123456, "123456"},
        {1234567, "1.23457e+06"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1e300, "1e+300"},
        {-1.5e-300, "-1.5e-300"},
        {5e-324, "4.94066e-324"},
        {999999.5, "1e+06"},
        {999999.4, "999999"},
        {99999.95, "99999.9"},  // just below the tie as a binary number
        {9.9999950000000001e-5, "0.0001"},
        {0.0001, "0.0001"},
        {0.00001234567, "1.23457e-05"},
        {100, "100"},
        {1234565, "1.23456e+06"},  // exact ties round to even
        {1234575, "1.23458e+06"},
        {12345.25, "12345.2"},
        {0.0009765625, "0.000976562"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    };
    for (const g_case& c : cases) {
        EXPECT_EQ(g_text(c.value), c.text);
        char printed[64];
        std::snprintf(printed, sizeof printed, "%g", c.value);
        EXPECT_EQ(g_text(c.value), printed);
    }
}

// Any 64-bit pattern: subnormals, infinities, NaNs with payloads and sign.
TEST(Format, RealsMatchPrintfOnRandomBitPatterns) {
    expect_reals_match("random bit patterns", random_sample_count() * 4 / 10,
                       [](std::uint64_t i) { return from_bits(mixed(i)); });
}

// A uniform mantissa times 10^k for every k a double reaches.
TEST(Format, RealsMatchPrintfAtEveryDecimalMagnitude) {
    std::vector<double> powers;
    for (int k = -330; k <= 310; ++k)
        powers.push_back(std::pow(10.0, k / 2) * std::pow(10.0, k - k / 2));
    expect_reals_match("every decimal magnitude", random_sample_count() * 3 / 10,
                       [&](std::uint64_t i) {
                           std::uint64_t r = mixed(i + (std::uint64_t{1} << 40));
                           double mantissa = 1 + 9 * static_cast<double>(r >> 11) * 0x1p-53;
                           double v = mantissa * powers[(r & 0x3ff) % powers.size()];
                           return (r >> 10) & 1 ? -v : v;
                       });
}

// The nearest doubles to random short decimals, and a few steps around
// them. Seven-digit decimals ending in 5 and longer ones whose tail after
// the sixth digit is 5, 4999... or 5000...1 lie next to %g's rounding ties.
TEST(Format, RealsMatchPrintfOnShortDecimals) {
    expect_reals_match("short decimals", random_sample_count() * 3 / 10, [](std::uint64_t i) {
        std::uint64_t r = mixed(i + (std::uint64_t{2} << 40));
        std::uint64_t r2 = mixed(r);
        char digits[24];
        int count = 1 + static_cast<int>(r % 17);
        for (int d = 0; d < count; ++d, r2 /= 10) digits[d] = static_cast<char>('0' + r2 % 10);
        if (digits[0] == '0') digits[0] = '1';
        switch ((r >> 8) % 4) {
        case 0:  // free digits
            break;
        case 1:  // d.ddddd5
            count = 7;
            digits[6] = '5';
            break;
        case 2:  // d.ddddd4999...
        case 3:  // d.ddddd5000...1
            count = 8 + static_cast<int>((r >> 16) % 10);
            std::memset(digits + 6, (r >> 8) % 4 == 2 ? '9' : '0', count - 6);
            digits[6] = (r >> 8) % 4 == 2 ? '4' : '5';
            if ((r >> 8) % 4 == 3) digits[count - 1] = '1';
            break;
        }
        int exponent = -330 + static_cast<int>((r >> 24) % 641);
        char text[48];
        std::snprintf(text, sizeof text, "%s%c.%.*se%d", (r >> 40) & 1 ? "-" : "", digits[0],
                      count - 1, digits + 1, exponent);
        return step(std::strtod(text, nullptr), static_cast<int>((r >> 44) % 5) - 2);
    });
}

// Where %g changes between fixed and exponent form or carries into a new
// digit, in every decade, with the doubles around each; every binade's ends;
// the extremes of the format.
TEST(Format, RealsMatchPrintfAtFormAndRoundingBoundaries) {
    const char* mantissas[] = {"1",          "9.999995",         "9.999985",
                               "9.99999499", "9.9999950000001",  "9.99999",
                               "1.000005",   "1.0000005",        "1.0000015",
                               "5",          "2.5",              "9.9999949999999999"};
    std::vector<double> values;
    for (int e = -330; e <= 310; ++e) {
        for (const char* m : mantissas) {
            char text[48];
            std::snprintf(text, sizeof text, "%se%d", m, e);
            double v = std::strtod(text, nullptr);
            for (int s = -3; s <= 3; ++s) {
                values.push_back(step(v, s));
                values.push_back(-step(v, s));
            }
        }
    }
    for (int e = -1074; e <= 1023; ++e) {
        for (int s = -2; s <= 2; ++s) values.push_back(step(std::ldexp(1.0, e), s));
    }
    const double extremes[] = {DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.0, 1.0, 0.0001, 1e-5, 1e6, 1e16};
    for (double v : extremes) {
        for (int s = -4; s <= 4; ++s) {
            values.push_back(step(v, s));
            values.push_back(-step(v, s));
        }
    }
    const std::uint64_t specials[] = {0x7FF0000000000000ULL, 0xFFF0000000000000ULL,
                                      0x7FF8000000000000ULL, 0xFFF8000000000000ULL,
                                      0x7FF0000000000001ULL, 0xFFF7FFFFFFFFFFFFULL,
                                      0x8000000000000000ULL, 0x8000000000000001ULL};
    for (std::uint64_t bits : specials) values.push_back(from_bits(bits));
    expect_reals_match("form and rounding boundaries", values);
}

// Doubles that are exact ties of the sixth significant digit: N * 10^(x-6)
// for seven-digit N ending in 5, representable from x = -4 (1/1024) to
// x = 18. printf rounds them to even; a tie must never be taken for a value
// just above or below it. Each tie comes with its neighbours.
TEST(Format, RealsMatchPrintfOnExactTies) {
    std::vector<double> values;
    auto add = [&](double v) {
        for (int s = -1; s <= 1; ++s) {
            values.push_back(step(v, s));
            values.push_back(-step(v, s));
        }
    };
    // Below 10^6: N = 5^(6-x) * odd, value = odd / 2^(6-x); every one.
    for (int x = -4; x <= 5; ++x) {
        std::uint64_t c = 1;
        for (int i = 0; i < 6 - x; ++i) c *= 5;
        for (std::uint64_t odd = (1000000 + c - 1) / c | 1; odd * c < 10000000; odd += 2)
            add(std::ldexp(static_cast<double>(odd), -(6 - x)));
    }
    // From 10^6 on: N * 5^(x-6) * 2^(x-6), exact while N * 5^(x-6) < 2^53.
    for (int x = 6; x <= 18; ++x) {
        std::uint64_t c = 1;
        for (int i = 0; i < x - 6; ++i) c *= 5;
        for (std::uint64_t i = 0; i < 20000; ++i) {
            std::uint64_t n = 1000000 + (mixed(i + 1000 * x) % 900000) * 10 + 5;
            if (n * c < (std::uint64_t{1} << 53))
                add(std::ldexp(static_cast<double>(n * c), x - 6));
        }
    }
    expect_reals_match("exact ties", values);
}

// Every digit pattern of the six significant digits, in the integer,
// fixed-point and exponent forms.
TEST(Format, RealsMatchPrintfOnEverySixDigitPattern) {
    const double scales[] = {1, 1e-3, 1e-9, 1e11};
    expect_reals_match("six-digit patterns", 4000004, [&](std::uint64_t i) {
        return static_cast<double>(i / 4) * scales[i % 4];
    });
}

TEST(Format, IntegersPrintInFull) {
    const std::int64_t values[] = {0, -1, 9, 10, 99, 100, 2147483648LL, -2147483649LL,
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t v : values) {
        char buffer[32], printed[32];
        *put_i64(buffer, v) = '\0';
        std::snprintf(printed, sizeof printed, "%lld", static_cast<long long>(v));
        EXPECT_STREQ(buffer, printed);
    }
    char buffer[64];
    __int128 big = static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) * 4 + 3;
    *put_i128(buffer, big) = '\0';
    EXPECT_STREQ(buffer, "36893488147419103231");
    *put_i128(buffer, -big) = '\0';
    EXPECT_STREQ(buffer, "-36893488147419103231");
}

// Every digit count's ends, every power of two's neighbours, and random
// values of random length.
TEST(Format, IntegersMatchPrintf) {
    std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max()};
    for (int n = 0; n <= 18; ++n) {
        std::int64_t power = 1;
        for (int i = 0; i < n; ++i) power *= 10;
        for (std::int64_t v : {power - 1, power, power + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for (int n = 0; n <= 62; ++n) {
        std::int64_t p = std::int64_t{1} << n;
        for (std::int64_t v : {p - 1, p, p + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    const std::uint64_t random_count = 3000000;
    compare_all("64-bit integers", values.size() + random_count,
                [&](std::uint64_t i, std::string& mismatch) {
                    std::int64_t v;
                    if (i < values.size()) {
                        v = values[i];
                    } else {
                        std::uint64_t r = mixed(i);
                        int shift = static_cast<int>(mixed(r) % 64);
                        v = static_cast<std::int64_t>(r >> shift);
                        if ((r & 1) && v != std::numeric_limits<std::int64_t>::min()) v = -v;
                    }
                    char expected[32], buffer[32];
                    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
                    std::string text(buffer, put_i64(buffer, v));
                    if (text == expected) return true;
                    mismatch = "printf \"" + std::string(expected) + "\", put_i64 \"" + text + "\"";
                    return false;
                });
}

// 128-bit sums of row counts: the text is the high part followed by the low
// 19 digits zero-padded, which printf can give in two pieces.
TEST(Format, WideIntegersMatchPrintfInPieces) {
    using u128 = unsigned __int128;
    const u128 ten19 = 10000000000000000000ULL;
    const u128 max128 = ~u128{0} >> 1;
    std::vector<__int128> values;
    for (std::uint64_t high : {0ULL, 1ULL, 9ULL, 10ULL, 18446744073709551615ULL}) {
        for (std::uint64_t low : {0ULL, 1ULL, 9ULL, 10ULL, 999999999999999999ULL,
                                  1000000000000000000ULL, 9999999999999999999ULL}) {
            u128 v = high * ten19 + low;
            if (v > max128) continue;
            values.push_back(static_cast<__int128>(v));
            values.push_back(-static_cast<__int128>(v));
        }
    }
    values.push_back(static_cast<__int128>(max128));
    values.push_back(-static_cast<__int128>(max128) - 1);
    for (std::uint64_t i = 0; i < 100000; ++i) {
        u128 r = (u128{mixed(i)} << 64) | mixed(~i);
        values.push_back(static_cast<__int128>(r >> (mixed(i + 7) % 128)));
    }
    compare_all("128-bit integers", values.size(), [&](std::uint64_t i, std::string& mismatch) {
        __int128 v = values[i];
        u128 magnitude = v < 0 ? 0 - static_cast<u128>(v) : static_cast<u128>(v);
        char expected[64];
        const char* sign = v < 0 ? "-" : "";
        unsigned long long high = static_cast<unsigned long long>(magnitude / ten19);
        unsigned long long low = static_cast<unsigned long long>(magnitude % ten19);
        if (high != 0) {
            std::snprintf(expected, sizeof expected, "%s%llu%019llu", sign, high, low);
        } else {
            std::snprintf(expected, sizeof expected, "%s%llu", sign, low);
        }
        char buffer[64];
        std::string text(buffer, put_i128(buffer, v));
        if (text == expected) return true;
        mismatch = "printf \"" + std::string(expected) + "\", put_i128 \"" + text + "\"";
        return false;
    });
}

}  // namespace
