// Shared helpers of the test programs: temporary directories, running the
// built tool, and counting open HDF5 objects.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <hdf5.h>

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct run_result {
    int status;       // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with `args` (argv[0] is `program` itself unless given in
// `argv0`). With `merged`, standard error goes into `out` as with `2>&1`.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       bool merged = false, const char* argv0 = nullptr);

// Runs the built resquery.
run_result run_tool(const std::vector<std::string>& args, bool merged = false);

// The lines of standard error written by the tool itself, without the HDF5
// library's diagnostic print-out (which starts with "HDF5-DIAG" and goes on
// with indented lines, one of them sometimes split by a time stamp).
std::vector<std::string> tool_lines(const std::string& err);

// The lines of a text, each without its line feed.
std::vector<std::string> split_lines(const std::string& text);

// Objects of the file still open besides the file itself.
long open_objects(hid_t file);

// Records whose every byte is random: integers of any value, reals of any
// bit pattern (NaN payloads, infinities, subnormals, -0), text of any byte.
template <class R>
std::vector<R> random_records(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<R> rows(n);
    for (R& r : rows) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&r);
        for (std::size_t i = 0; i < sizeof r; i += 8) {
            std::uint64_t word = rng();
            std::memcpy(bytes + i, &word, 8);
        }
    }
    return rows;
}

// Reads a whole file.
std::string read_file(const std::string& path);

}  // namespace testing_support
