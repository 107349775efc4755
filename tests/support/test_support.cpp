#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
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

long open_objects(hid_t file) {
    return static_cast<long>(H5Fget_obj_count(file, H5F_OBJ_ALL)) - 1;
}

}  // namespace testing_support
