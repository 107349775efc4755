// resquery-info as a program among others: standard output that fails (a
// full device, a pipe closed early), options among the operands, a file
// read over HTTP, and --find IDs that resquery cannot ask for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "servers.h"
#include "test_support.h"

using namespace resquery;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;

namespace {

run_result info(const std::vector<std::string>& args) { return run_program(RESQUERY_INFO_BINARY, args); }

// Where standard output of a run goes when it fails.
enum class failing_output { full_device, closed_pipe };

// Runs resquery-info with standard output on /dev/full, or on a pipe that
// the test reads `keep` bytes of and then closes (SIGPIPE ignored, so that
// the write fails with EPIPE rather than ending the process); standard error
// into a file, read back.
run_result info_into(failing_output where, const std::vector<std::string>& args, long keep = 0) {
    temp_dir dir;
    std::string err_path = dir.file("err");
    int fds[2] = {-1, -1};
    if (where == failing_output::closed_pipe && pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        int out = where == failing_output::full_device ? open("/dev/full", O_WRONLY) : fds[1];
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (fds[0] >= 0) close(fds[0]);
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<char*> argv = {const_cast<char*>(RESQUERY_INFO_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RESQUERY_INFO_BINARY, argv.data());
        _exit(127);
    }
    run_result r;
    if (fds[0] >= 0) {
        close(fds[1]);
        char buffer[4096];
        long taken = 0;
        while (taken < keep) {
            ssize_t n = read(fds[0], buffer, sizeof buffer < static_cast<std::size_t>(keep - taken)
                                                  ? sizeof buffer
                                                  : static_cast<std::size_t>(keep - taken));
            if (n <= 0) break;
            r.out.append(buffer, static_cast<std::size_t>(n));
            taken += n;
        }
        close(fds[0]);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = testing_support::read_file(err_path);
    return r;
}

class InfoStreams : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        path = dir->file("f.h5");
        resquery::file_handle f = fixture::create_file(path);
        // Domains 1 to 3000 of two rows each (keys 1 and 2, then 3 and 4...),
        // so that the domain list is hundreds of KiB;
        // domain 3001 holds the keys 5000000000 and -5000000000.
        std::vector<fixture::domain_rows> domains;
        for (entity_id d = 1; d <= 3000; ++d) domains.push_back({d, 2 * d - 1, 2});
        domains.push_back({3001, -5000000000, 2, 10000000000});
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, domains),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }

    static temp_dir* dir;
    static std::string path;
};

temp_dir* InfoStreams::dir = nullptr;
std::string InfoStreams::path;

// Every report, and the help and version texts, into a full device or a
// pipe closed before or while it is written: status 2 and resquery's
// message, once.
TEST_F(InfoStreams, FailedWritesEndWithStatusTwoAndTheMessage) {
    const std::vector<std::vector<std::string>> runs = {
        {path},
        {"--json", path},
        {path, "displacement"},
        {"--json", "--check", path},
        {"--check", path},
        {"--find", "1:3 7", path, "displacement"},
        {"--help"},
        {"--version"},
    };
    struct stream_case {
        const char* name;
        failing_output where;
        long keep;  // bytes read of the pipe before it is closed
        const char* message;
    };
    const stream_case streams[] = {
        {"full device", failing_output::full_device, 0, "Cannot write the report: No space left on device\n"},
        {"pipe closed at once", failing_output::closed_pipe, 0, "Cannot write the report: Broken pipe\n"},
    };
    for (const stream_case& s : streams) {
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(std::string(s.name) + ": " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
            run_result r = info_into(s.where, args, s.keep);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, s.message);
        }
    }
    // A pipe closed in the middle of a long report: what came through is
    // the report's beginning.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "displacement"}, {"--json", path, "displacement"}}) {
        run_result whole = info(args);
        ASSERT_GT(whole.out.size(), 150000u);
        run_result r = info_into(failing_output::closed_pipe, args, 100000);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Cannot write the report: Broken pipe\n");
        EXPECT_EQ(r.out, whole.out.substr(0, 100000));
    }
}

// Options anywhere among the operands give what they give in front; "--"
// ends them.
TEST_F(InfoStreams, OptionsAmongTheOperands) {
    struct order_case {
        std::vector<std::string> args, in_front;
    };
    const order_case cases[] = {
        {{path, "--json"}, {"--json", path}},
        {{path, "displacement", "--json"}, {"--json", path, "displacement"}},
        {{path, "--check"}, {"--check", path}},
        {{path, "--json", "displacement", "--check"}, {"--json", "--check", path, "displacement"}},
        {{path, "displacement", "--find", "3 5000000000"}, {"--find", "3 5000000000", path, "displacement"}},
        {{path, "--find=2", "displacement", "--json", "--find", "4"},
         {"--json", "--find=2", "--find", "4", path, "displacement"}},
        {{path, "displacement", "--help"}, {"--help"}},
        {{"--json", "--", path, "displacement"}, {"--json", path, "displacement"}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        run_result r = info(c.args), expected = info(c.in_front);
        EXPECT_EQ(r.status, expected.status);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_NE(r.out, "");
    }
    // After "--" an option is an operand.
    run_result r = info({path, "--", "--check"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(testing_support::split_lines(r.err)[0], "resquery-info: unknown kind '--check'");
}

// resquery reads IDs as signed 32-bit numbers and asks for the nearest
// bound in place of one beyond them: --find says so for such IDs, after its
// report, which stays what it is.
TEST_F(InfoStreams, FindSaysWhichIdsResqueryCannotAskFor) {
    struct wide_case {
        const char* ids;
        std::string report;  // the table's lines after its header
        std::string note;    // standard error
    };
    const std::string above_one =
        "resquery-info: ID 5000000000 is beyond the 32-bit range that resquery reads IDs in; resquery "
        "asks for 2147483647 in its place\n";
    const wide_case cases[] = {
        {"5000000000", "5000000000    3001  6002\n", above_one},
        {"-5000000000", "-5000000000    3001  6001\n",
         "resquery-info: ID -5000000000 is beyond the 32-bit range that resquery reads IDs in; resquery "
         "asks for -2147483648 in its place\n"},
        {"2147483646:2147483649 -2147483649 1", " 2147483646       -    -\n 2147483647       -    -\n"
                                                " 2147483648       -    -\n 2147483649       -    -\n"
                                                "-2147483649       -    -\n          1       1    1\n",
         "resquery-info: 2 IDs, 2147483648 to 2147483649, are beyond the 32-bit range that resquery "
         "reads IDs in; resquery asks for 2147483647 in their place\n"
         "resquery-info: ID -2147483649 is beyond the 32-bit range that resquery reads IDs in; resquery "
         "asks for -2147483648 in its place\n"},
        {"2147483647 -2147483648", " 2147483647       -    -\n-2147483648       -    -\n", ""},
    };
    for (const wide_case& c : cases) {
        SCOPED_TRACE(c.ids);
        run_result r = info({"--find", c.ids, path, "displacement"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines = testing_support::split_lines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(r.out.substr(lines[0].size() + 1), c.report);
        EXPECT_EQ(r.err, c.note);
    }
    // The bound the note names is what resquery asks for.
    run_result query = testing_support::run_tool({path, "3001", "NODAL/DISPLACEMENT", "5000000000"});
    EXPECT_EQ(testing_support::tool_lines(query.err),
              std::vector<std::string>{"Cannot find record of id 2147483647 from dataset "});
}

// A URL is read as resquery reads it, and gives what the local file gives
// but for the name.
TEST_F(InfoStreams, UrlsAreReadAsLocalFiles) {
#ifndef RESQUERY_HAVE_CURL
    GTEST_SKIP() << "this build has no HTTP client (libcurl)";
#endif
    remote_testing::scoped_env no_key("AWS_ACCESS_KEY_ID", nullptr), no_secret("AWS_SECRET_ACCESS_KEY", nullptr);
    temp_dir work;
    std::string root = work.file("root");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(symlink(path.c_str(), (root + "/f.h5").c_str()), 0);
    remote_testing::nginx_server server;
    if (!server.start(work.file("nginx"), root)) GTEST_SKIP() << server.problem;
    const std::string url = server.url("f.h5");
    const std::vector<std::vector<std::string>> runs = {
        {"@"}, {"--json", "@"}, {"@", "NODAL/DISPLACEMENT"}, {"--find", "7 5000000000", "@", "displacement"},
        {"--check", "--json", "@"}};
    for (const std::vector<std::string>& run : runs) {
        std::vector<std::string> local = run, remote = run;
        for (std::string& a : local) if (a == "@") a = path;
        for (std::string& a : remote) if (a == "@") a = url;
        SCOPED_TRACE(remote[0]);
        run_result near = info(local), far = info(remote);
        EXPECT_EQ(far.status, near.status);
        std::string expected = near.out;
        for (std::size_t at = expected.find(path); at != std::string::npos; at = expected.find(path, at))
            expected.replace(at, path.size(), url), at += url.size();
        EXPECT_EQ(far.out, expected);
        EXPECT_EQ(far.err, near.err);
    }
    run_result missing = info({server.url("none.h5")});
    EXPECT_EQ(missing.status, 1);
    std::vector<std::string> lines = testing_support::split_lines(missing.err);
    ASSERT_EQ(lines.size(), 2u) << missing.err;
    EXPECT_EQ(lines[0], "Cannot open hdf5 file " + server.url("none.h5"));
    EXPECT_NE(lines[1].find("HTTP 404"), std::string::npos) << lines[1];
}

}  // namespace
