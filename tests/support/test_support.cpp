/*
 * Gives the tests scratch directories, ways to run a program and capture its output, text helpers,
 * and files damaged on purpose. A run forks, redirects the child's streams, executes the program,
 * waits for it and turns the outcome into a status and strings; its scratch directory lasts until
 * the captured files have been read. The damaging functions write or inspect a file through HDF5,
 * close it, then patch its raw bytes, because the library must have finished with the file before
 * it is rewritten behind its back.
 */
#include "test_support.h"

#include "base/handle.h"
#include "file_access/chunk_index.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

temp_dir::temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/resquery-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminating
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path = buffer.data();
}

temp_dir::~temp_dir() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

// A file that cannot be opened gives an empty string, just as an empty file does, so callers
// cannot tell the two apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output goes to files rather than pipes, so the child cannot stall on a full pipe while the
// parent waits. `argv0` changes the name the program sees, not the program that is run.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       bool merged, const char* argv0) {
    temp_dir dir;
    std::string out_path = dir.file("out"), err_path = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Merged output shares one open file and so one offset: the two streams land in the order
        // written and do not overwrite each other.
        int err = merged ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0 ? argv0 : program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be written twice.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
    // Death by a signal is reported as a shell does: signal 9 gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = merged ? std::string() : read_file(err_path);
    return r;
}

run_result run_tool(const std::vector<std::string>& args, bool merged) {
    return run_program(RESQUERY_BINARY, args, merged);
}

namespace {

// The bytes of `path` if it is a regular file, else nothing.
std::string read_back(const std::string& path) {
    // Targets may be devices or FIFOs, and reading one of those could block or go on without end.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return read_file(path);
}

// Reads `fd` to its end (or an error: a pseudo-terminal's master reports EIO
// once no slave is open), taking at most `keep` bytes when keep >= 0.
std::string read_stream(int fd, long keep) {
    std::string data;
    char buffer[65536];
    while (keep < 0 || static_cast<long>(data.size()) < keep) {
        std::size_t want = sizeof buffer;
        // Asks for no more than is still wanted: with keep at 100000 and a full first read of
        // 65536 bytes, the next asks for 34464.
        if (keep >= 0 && static_cast<long>(want) > keep - static_cast<long>(data.size()))
            want = static_cast<std::size_t>(keep - static_cast<long>(data.size()));
        ssize_t n = read(fd, buffer, want);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

// Runs the tool with stdout and stderr sent to the given targets. A pipe or terminal is made only
// for `out`; `err` may share it, and its text then appears in the result's `out` while `err` stays
// empty.
run_result run_redirected(const std::vector<std::string>& args, const stream_target& out,
                          const stream_target& err, bool ignore_sigpipe) {
    using kind = stream_target::kind;
    temp_dir dir;
    // A target without a path gets a file in the scratch directory; parent and child both use
    // this, so they agree on the name.
    auto file_of = [&](const stream_target& t, const char* own) {
        return t.path.empty() ? dir.file(own) : t.path;
    };
    // -1 marks an end that was not made, so the child can tell which ones to close.
    int pipe_fds[2] = {-1, -1};
    int master = -1, slave = -1;
    if (out.how == kind::pipe && pipe(pipe_fds) != 0) std::abort();
    if (out.how == kind::terminal) {
        // The slave is opened here, before the run, so that the output waits
        // in the terminal until it is read, and set raw so that line feeds
        // arrive as they were written.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) std::abort();
        struct termios mode;
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    pid_t pid = fork();
    if (pid == 0) {
        auto open_target = [&](const stream_target& t, const char* own) {
            switch (t.how) {
                case kind::file:
                    return open(file_of(t, own).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                case kind::append:
                    return open(file_of(t, own).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                case kind::pipe:
                    return pipe_fds[1];
                case kind::terminal:
                    return slave;
                case kind::same_as_out:
                    // Descriptor 1 is already the target of `out` by now, because stdout is
                    // redirected before stderr; swapping those steps would send stderr to the
                    // parent's stdout.
                    return 1;
            }
            return -1;
        };
        int fd = open_target(out, "out");
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        fd = open_target(err, "err");
        if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
        // If the child kept its own read end, its writes would not fail once the parent closed the
        // other one, and no SIGPIPE would come.
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        if (master >= 0) close(master);
        // An ignored signal stays ignored across execv, so the disposition is set either way and
        // does not depend on how the test itself was started.
        std::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RESQUERY_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RESQUERY_BINARY, argv.data());
        _exit(127);
    }
    run_result r;
    if (out.how == kind::pipe) {
        // While the parent holds a write end, the read below would not see the end of the output.
        close(pipe_fds[1]);
        // Reads before waiting, so output larger than the pipe's capacity cannot block the child
        // for good. With a `keep` limit, closing the read end afterwards leaves the child writing
        // to a broken pipe.
        r.out = read_stream(pipe_fds[0], out.keep);
        close(pipe_fds[0]);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out.how == kind::terminal) {
        // The parent's slave kept the terminal alive after the child ended; closing it now lets
        // the read on the master come to an end.
        close(slave);
        r.out = read_stream(master, -1);
        close(master);
    }
    // For an append target the result also holds whatever the file contained before the run.
    if (out.how == kind::file || out.how == kind::append) r.out = read_back(file_of(out, "out"));
    if (err.how == kind::file || err.how == kind::append) r.err = read_back(file_of(err, "err"));
    return r;
}

// A final line feed adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Leaves the tool's own messages by dropping lines that start like the library's error stack: its
// heading, indented lines, and the tail split off by the time stamp. Blank lines stay.
std::vector<std::string> tool_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(err)) {
        // The library's file-open diagnostics carry a time stamp whose own
        // line feed splits one of their lines.
        if (line.rfind("HDF5-DIAG", 0) == 0 || (!line.empty() && line[0] == ' ') ||
            line.rfind(", name = '", 0) == 0)
            continue;
        lines.push_back(line);
    }
    return lines;
}

// The size is taken from the current position, so the stream must stand at the end of what was
// written. A short read gives an empty string; the stream stays open for the caller to close.
std::string stream_contents(std::FILE* f) {
    std::fflush(f);
    long size = std::ftell(f);
    std::rewind(f);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!text.empty() && std::fread(&text[0], 1, text.size(), f) != text.size()) text.clear();
    return text;
}

// The count includes the file's own identifier, which is taken off, so 0 means that nothing else
// is open.
long open_objects(hid_t file) {
    return static_cast<long>(H5Fget_obj_count(file, H5F_OBJ_ALL)) - 1;
}

// Finds the dataset's address and size through the library, looks for the bytes that record them,
// and changes one byte just before them. Returns -1 if that place cannot be settled.
int make_dataset_unopenable(const std::string& path, const std::string& dataset) {
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    {
        hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (f < 0) return -1;
        hid_t d = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
        if (d >= 0) {
            address = H5Dget_offset(d);
            size = H5Dget_storage_size(d);
            H5Dclose(d);
        }
        H5Fclose(f);
    }
    // Still undefined if the dataset did not open, or if it has no single block of storage, as
    // with chunks.
    if (address == HADDR_UNDEF) return -1;
    std::uint64_t bytes_of_data = size;
    // The pattern is 18 bytes: 3, 1, then address and size as eight bytes each in the host's
    // order.
    std::string needle = {3, 1};
    needle.append(reinterpret_cast<const char*>(&address), 8);
    needle.append(reinterpret_cast<const char*>(&bytes_of_data), 8);
    std::string bytes = read_file(path);
    std::size_t at = bytes.find(needle);
    // A second match would leave it open which one belongs to the dataset, so the file is left
    // alone.
    if (at == std::string::npos || bytes.find(needle, at + 1) != std::string::npos) return -1;
    bytes[at + 1] = 9;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return out.good() ? 0 : -1;
}

}  // namespace testing_support

namespace testing_support {

namespace {

// Stores the low `n` bytes of `v`, lowest first, whatever the host's order: 0x0102 with n = 2
// becomes 02 01. The caller keeps at + n within the string.
void put_le(std::string& bytes, std::uint64_t at, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// Rewrites the dataset at `path` of `file` with a shuffle before deflate.
int shuffle_dataset(hid_t file, const std::string& path, hsize_t chunk_rows) {
    resquery::dataset_handle d(H5Dopen2(file, path.c_str(), H5P_DEFAULT));
    if (!d.valid()) return -1;
    resquery::type_handle type(H5Dget_type(d.get()));
    resquery::space_handle space(H5Dget_space(d.get()));
    hsize_t rows = 0;
    if (!type.valid() || !space.valid() || H5Sget_simple_extent_dims(space.get(), &rows, nullptr) != 1)
        return -1;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(rows) * H5Tget_size(type.get()));
    if (H5Dread(d.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) < 0) return -1;
    // Closed before the unlink, since HDF5 keeps an unlinked object alive while an identifier
    // holds it. The name must be free again for the new dataset.
    d.reset();
    if (H5Ldelete(file, path.c_str(), H5P_DEFAULT) < 0) return -1;
    resquery::plist_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    // Filters run in the order they are added when writing, so shuffle has to be set before
    // deflate.
    if (!dcpl.valid() || H5Pset_chunk(dcpl.get(), 1, &chunk_rows) < 0 || H5Pset_shuffle(dcpl.get()) < 0 ||
        H5Pset_deflate(dcpl.get(), 1) < 0)
        return -1;
    resquery::dataset_handle again(
        H5Dcreate2(file, path.c_str(), type.get(), space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
    if (!again.valid() ||
        H5Dwrite(again.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()) < 0)
        return -1;
    return 0;
}

}  // namespace

// Writes a sound file first, lets the project's own index reader locate the chunk index, then
// patches the node bytes that `damage` selects. Returns 0 on success and -1 when the file lacks
// the expected shape.
int write_damaged_chunk_index(const std::string& path, index_damage damage, bool shuffle,
                              bool headers_v2) {
    const std::string dataset = fixture::result_path("NODAL/DISPLACEMENT");
    {
        resquery::plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (!fapl.valid() ||
            (headers_v2 && H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_V18, H5F_LIBVER_V18) < 0))
            return -1;
        resquery::file_handle f(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
        fixture::tuning t;
        // 400 rows in chunks of 4 make 100 chunks, more than the 64 entries a node holds by
        // default, so the index needs a root above its leaves.
        t.chunk_rows = 4;
        if (!f.valid() ||
            fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                  resquery::record_traits<resquery::displacement_record>::layout,
                                  {{1, 1, 400}}, fixture::storage::chunked_deflate, true,
                                  fixture::byte_order::native, t) != 0)
            return -1;
        if (shuffle && shuffle_dataset(f.get(), dataset, 4) != 0) return -1;
    }
    resquery::chunk_index_check check;
    {
        resquery::file_handle f(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        resquery::dataset_handle d(f.valid() ? H5Dopen2(f.get(), dataset.c_str(), H5P_DEFAULT) : -1);
        if (!d.valid()) return -1;
        resquery::byte_source bytes;
        if (!resquery::byte_source_of(d.get(), bytes)) return -1;
        resquery::open_chunk_index(d.get(), bytes, check);
    }
    // With no damage asked for, the file stays as the library wrote it, provided the index reader
    // applies to it.
    if (!check.applies || damage == index_damage::none) return check.applies ? 0 : -1;
    std::string bytes = read_file(path);
    const resquery::chunk_index_shape& shape = check.shape;
    resquery::chunk_index_node root;
    // The patches below rely on this shape: a root inside the file whose children are leaves, and
    // addresses of eight bytes.
    if (shape.root + shape.node_bytes > bytes.size() ||
        !resquery::read_chunk_index_node(reinterpret_cast<const unsigned char*>(&bytes[shape.root]),
                                         shape.node_bytes, shape.address_bytes, root) ||
        root.level != 1 || shape.address_bytes != 8)
        return -1;
    // A node: 8 bytes, two siblings, then key, child, key, child...; the
    // first child's address after the first key (24 bytes).
    const std::uint64_t first_key = 8 + 2 * 8, first_child = first_key + 24;
    // Addresses stored in nodes are relative to `base`, while offsets into `bytes` are absolute:
    // it is added when following a child and subtracted when storing one.
    const std::uint64_t leaf = root.children[0] + shape.base;
    switch (damage) {
        case index_damage::self_child:
            // The root becomes its own first child, a cycle of one node.
            put_le(bytes, shape.root + first_child, shape.root - shape.base, 8);
            break;
        case index_damage::child_to_root:
            // The leaf takes the root's level, so it reads as an inner node, and its first child
            // leads back to the root: a cycle of two nodes.
            put_le(bytes, leaf + 5, root.level, 1);
            put_le(bytes, leaf + first_child, shape.root - shape.base, 8);
            break;
        case index_damage::huge_stored_size:
            // Sets the first four bytes of the leaf's first key to 4294967295, far more than the
            // file holds.
            put_le(bytes, leaf + first_key, 0xffffffffu, 4);
            break;
        case index_damage::wrapping_address:
            // This is 2^64 - 16, so adding 16 or more to it wraps past zero.
            put_le(bytes, leaf + first_child, ~std::uint64_t{0} - 15, 8);
            break;
        case index_damage::none:
            break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return 0;
}

}  // namespace testing_support
