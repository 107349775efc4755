#include "test_support.h"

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
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    path = buffer.data();
}

temp_dir::~temp_dir() {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       bool merged, const char* argv0) {
    temp_dir dir;
    std::string out_path = dir.file("out"), err_path = dir.file("err");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = merged ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(argv0 ? argv0 : program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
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
        if (keep >= 0 && static_cast<long>(want) > keep - static_cast<long>(data.size()))
            want = static_cast<std::size_t>(keep - static_cast<long>(data.size()));
        ssize_t n = read(fd, buffer, want);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

run_result run_redirected(const std::vector<std::string>& args, const stream_target& out,
                          const stream_target& err, bool ignore_sigpipe) {
    using kind = stream_target::kind;
    temp_dir dir;
    auto file_of = [&](const stream_target& t, const char* own) {
        return t.path.empty() ? dir.file(own) : t.path;
    };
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
                    return 1;
            }
            return -1;
        };
        int fd = open_target(out, "out");
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        fd = open_target(err, "err");
        if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        if (master >= 0) close(master);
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
        close(pipe_fds[1]);
        r.out = read_stream(pipe_fds[0], out.keep);
        close(pipe_fds[0]);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out.how == kind::terminal) {
        close(slave);
        r.out = read_stream(master, -1);
        close(master);
    }
    if (out.how == kind::file || out.how == kind::append) r.out = read_back(file_of(out, "out"));
    if (err.how == kind::file || err.how == kind::append) r.err = read_back(file_of(err, "err"));
    return r;
}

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

std::string stream_contents(std::FILE* f) {
    std::fflush(f);
    long size = std::ftell(f);
    std::rewind(f);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (!text.empty() && std::fread(&text[0], 1, text.size(), f) != text.size()) text.clear();
    return text;
}

long open_objects(hid_t file) {
    return static_cast<long>(H5Fget_obj_count(file, H5F_OBJ_ALL)) - 1;
}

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
    if (address == HADDR_UNDEF) return -1;
    std::uint64_t bytes_of_data = size;
    std::string needle = {3, 1};
    needle.append(reinterpret_cast<const char*>(&address), 8);
    needle.append(reinterpret_cast<const char*>(&bytes_of_data), 8);
    std::string bytes = read_file(path);
    std::size_t at = bytes.find(needle);
    if (at == std::string::npos || bytes.find(needle, at + 1) != std::string::npos) return -1;
    bytes[at + 1] = 9;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return out.good() ? 0 : -1;
}

}  // namespace testing_support
