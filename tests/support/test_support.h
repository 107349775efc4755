// Shared helpers of the test programs: temporary directories, running the
// built tool, and counting open HDF5 objects.
#pragma once

#include <cstdint>
#include <cstdio>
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

// Where one standard stream of a run goes.
struct stream_target {
    enum class kind {
        file,         // `path`, created or truncated; "" for a file of the run's own
        append,       // `path` opened on its own for appending (so not shared with the other stream)
        pipe,         // a pipe read by the test: `keep` bytes, then closed (-1: to its end)
        terminal,     // a pseudo-terminal in raw mode, read after the run (a few KiB at most)
        same_as_out,  // standard error only: a duplicate of standard output, as `2>&1`
    };
    kind how = kind::file;
    std::string path;
    long keep = -1;
};

// Runs the built resquery with its streams where the targets say (pipe and
// terminal for standard output only) and SIGPIPE ignored or at its default.
// `out` and `err` hold what the test could read back of each stream: the
// bytes of a regular file, what was read of a pipe or terminal; nothing for
// other files (/dev/full) or a stream that went into the other.
run_result run_redirected(const std::vector<std::string>& args, const stream_target& out,
                          const stream_target& err, bool ignore_sigpipe = false);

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

// Makes the contiguous dataset `dataset` of the file at `path` one that the
// library finds but cannot open: the class of its layout message (version 3:
// version, class 1, then the data's address and size, 8 bytes each) is set to
// 9, which no release knows. 0, or -1 when the message is not found once.
int make_dataset_unopenable(const std::string& path, const std::string& dataset);

// Damage done to the chunk index of a dataset (file_access/chunk_index.h).
enum class index_damage {
    none,
    self_child,        // the root's first child is the root itself
    child_to_root,     // the root's first child claims the root's level and leads back to it
    huge_stored_size,  // the first chunk claims 0xffffffff stored bytes
    wrapping_address,  // the first chunk lies at 2^64 - 16
};

// Writes at `path` a result file whose NODAL/DISPLACEMENT rows (domain 1,
// keys 1..400) are stored in chunks of 4 rows (100 chunks: an index of two
// levels), deflated, after a shuffle when `shuffle` is set (a pipeline the
// library reads itself), its index then damaged as asked. With
// `headers_v2`, in the format of HDF5 1.8 (object headers of version 2, the
// index still a version 1 B-tree). 0, or -1.
int write_damaged_chunk_index(const std::string& path, index_damage damage, bool shuffle,
                              bool headers_v2 = false);

// Everything written so far to a temporary file opened for update
// (std::tmpfile), read back from its start.
std::string stream_contents(std::FILE* f);

}  // namespace testing_support
