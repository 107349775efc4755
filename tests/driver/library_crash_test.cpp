// Files on which the HDF5 library itself crashes in some release, found by
// fuzzing (scripts/fuzz.sh keeps them in build-fuzz/work/query_fuzz/
// library-crashes/). Each is kept as text in library_crash_inputs.h, written
// to a temporary file and queried with the built tool, under a time limit.
// Where the library does not crash, the case gives its exact output and exit
// status, and no sanitizer report. Where it does, the case is skipped and says
// so: a crash inside the library is not the tool's to prevent.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <hdf5.h>

#include "library_crash_inputs.h"
#include "test_support.h"

// Test parameters print as their names.
void PrintTo(const library_crash_input& c, std::ostream* os) { *os << c.name; }

using testing_support::run_program;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Decodes the text form of library_crash_inputs.h: pairs of hex digits are
// bytes, *N; is N zero bytes, ~N; is N 0xff bytes, white space is ignored.
// Returns false on anything else.
bool decode(const char* text, std::string& bytes) {
    bytes.clear();
    auto hex = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    };
    for (const char* p = text; *p != '\0';) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::isspace(c)) {
            ++p;
        } else if (c == '*' || c == '~') {
            char* end = nullptr;
            long n = std::strtol(p + 1, &end, 10);
            if (end == p + 1 || *end != ';' || n <= 0) return false;
            bytes.append(static_cast<std::size_t>(n), c == '*' ? '\0' : '\xff');
            p = end + 1;
        } else if (std::isxdigit(c) && std::isxdigit(static_cast<unsigned char>(p[1]))) {
            bytes.push_back(static_cast<char>(hex(p[0]) * 16 + hex(p[1])));
            p += 2;
        } else {
            return false;
        }
    }
    return true;
}

TEST(LibraryCrashInputs, TextFormDecodes) {
    std::string bytes;
    ASSERT_TRUE(decode("00ff 7A *3; ~2;\n41", bytes));
    EXPECT_EQ(bytes, std::string("\x00\xff\x7a\x00\x00\x00\xff\xff\x41", 9));
    for (const char* bad : {"0", "*;", "*0;", "*3", "~x;", "g0"}) EXPECT_FALSE(decode(bad, bytes)) << bad;
}

// Whether the library of this build crashes on `c`: releases before
// c.mended_in do.
bool library_crashes(const library_crash_input& c) {
    unsigned major = 0, minor = 0, release = 0;
    if (H5get_libversion(&major, &minor, &release) < 0) return true;
    const unsigned* m = c.mended_in;
    if (major != m[0]) return major < m[0];
    if (minor != m[1]) return minor < m[1];
    return release < m[2];
}

class LibraryCrash : public testing::TestWithParam<library_crash_input> {};

TEST_P(LibraryCrash, OutputAndStatus) {
    const library_crash_input& c = GetParam();
    if (library_crashes(c)) GTEST_SKIP() << "crashes inside libhdf5 " H5_VERSION ": " << c.crash;

    std::string bytes;
    ASSERT_TRUE(decode(c.text, bytes)) << c.name;
    ASSERT_EQ(bytes.size(), c.size) << c.name;
    temp_dir dir;
    std::string path = dir.file(std::string(c.name) + ".h5");
    std::ofstream(path, std::ios::binary) << bytes;

    std::vector<std::string> args = {"-k", "5", "120", RESQUERY_BINARY, path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_support::run_result r = run_program("/usr/bin/timeout", args);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> err;
    for (std::string e : c.err) {
        std::size_t at = e.find("@file");
        if (at != std::string::npos) e.replace(at, 5, path);
        err.push_back(e);
    }
    EXPECT_EQ(tool_lines(r.err), err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Fuzzed, LibraryCrash, testing::ValuesIn(library_crash_inputs),
                         [](const testing::TestParamInfo<library_crash_input>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
