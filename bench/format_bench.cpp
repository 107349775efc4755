// Nanoseconds per value of three ways to write a double as %g does:
// snprintf("%g"), std::to_chars(general, 6) and resquery's put_g.
//
//   format_bench [ROUNDS]
//
// Two sets of typical values: the fixture's (key + (2r + 1) / 16, what the
// benchmark files hold) and a mix like real results (magnitudes from 1e-9 to
// 1e7, both signs, some zeros and whole numbers). Each round times every
// method once on every set, methods in turn, and the median round is
// printed as
//   format SET METHOD NS_PER_VALUE
// The three texts are compared first; a difference is printed and makes the
// exit status 1.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/format.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<double> fixture_values(std::size_t n) {
    std::vector<double> v;
    v.reserve(n);
    for (std::size_t i = 0; v.size() < n; ++i) {
        double key = static_cast<double>(1 + i / 6 * 37 % 1000000);
        unsigned r = static_cast<unsigned>(i % 6);
        double x = key + (2.0 * r + 1.0) / 16.0;
        v.push_back(r % 2 == 0 ? x : -x);
    }
    return v;
}

std::vector<double> result_values(std::size_t n) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> exponent(-9.0, 7.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> v;
    v.reserve(n);
    while (v.size() < n) {
        double u = unit(rng);
        double x;
        if (u < 0.05)
            x = 0.0;
        else if (u < 0.10)
            x = static_cast<double>(static_cast<int>(unit(rng) * 2000.0) - 1000);
        else
            x = std::pow(10.0, exponent(rng)) * (unit(rng) < 0.5 ? -1.0 : 1.0);
        v.push_back(x);
    }
    return v;
}

char* with_snprintf(char* p, double v) {
    int n = std::snprintf(p, 32, "%g", v);
    return p + n;
}

char* with_to_chars(char* p, double v) {
    return std::to_chars(p, p + 32, v, std::chars_format::general, 6).ptr;
}

char* with_put_g(char* p, double v) { return resquery::put_g(p, v); }

using method = char* (*)(char*, double);

struct method_entry {
    const char* name;
    method fn;
};

const method_entry methods[] = {
    {"snprintf_g", with_snprintf},
    {"to_chars_general6", with_to_chars},
    {"put_g", with_put_g},
};

// Formats every value into one buffer, space separated, like a report line.
std::size_t run(method fn, const std::vector<double>& values, std::vector<char>& buffer) {
    char* p = buffer.data();
    for (double v : values) {
        p = fn(p, v);
        *p++ = ' ';
    }
    return static_cast<std::size_t>(p - buffer.data());
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) rounds = 1;
    const std::size_t n = 200000;
    struct value_set {
        const char* name;
        std::vector<double> values;
    };
    std::vector<value_set> sets = {{"fixture", fixture_values(n)}, {"results", result_values(n)}};
    std::vector<char> buffer(n * 34), reference(n * 34);

    int status = 0;
    for (const value_set& set : sets) {
        std::size_t length = run(methods[0].fn, set.values, reference);
        for (const method_entry& m : methods) {
            std::size_t l = run(m.fn, set.values, buffer);
            if (l != length || std::memcmp(buffer.data(), reference.data(), l) != 0) {
                std::printf("mismatch %s %s\n", set.name, m.name);
                status = 1;
            }
        }
    }

    const std::size_t method_count = sizeof methods / sizeof methods[0];
    std::vector<std::vector<double>> ns(sets.size() * method_count);
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t s = 0; s < sets.size(); ++s) {
            for (std::size_t k = 0; k < method_count; ++k) {
                // Rotate the order so that no method always runs first.
                std::size_t m = (k + static_cast<std::size_t>(r)) % method_count;
                clock_type::time_point t0 = clock_type::now();
                sink += run(methods[m].fn, sets[s].values, buffer);
                clock_type::time_point t1 = clock_type::now();
                double elapsed = std::chrono::duration<double, std::nano>(t1 - t0).count();
                ns[s * method_count + m].push_back(elapsed / static_cast<double>(n));
            }
        }
    }
    for (std::size_t s = 0; s < sets.size(); ++s) {
        for (std::size_t m = 0; m < method_count; ++m) {
            std::vector<double>& v = ns[s * method_count + m];
            std::sort(v.begin(), v.end());
            std::printf("format %s %s %.2f\n", sets[s].name, methods[m].name, v[v.size() / 2]);
        }
    }
    if (sink == 0) std::printf("(nothing formatted)\n");
    return status;
}
