// The programs' start: with a standard descriptor closed: no file they open
// lands on it; a closed standard output or error is a failed write, a closed
// standard input holds no questions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_writer.h"
#include "messages/start.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using testing_support::run_result;
using testing_support::temp_dir;

TEST(ClosedDescriptors, AreFailedWritesOrNoQuestions) {
    temp_dir dir;
    const std::string h5 = dir.file("small.h5");
    {
        file_handle f = fixture::create_file(h5);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, {{1, 1, 10}}),
                  0);
    }
    const std::vector<std::string> query = {h5, "1", "NODAL/DISPLACEMENT", "2"};
    struct closed_case {
        const char* program;
        std::vector<std::string> args;
        const char* redirection;  // of the shell that starts the program
        int status;
        std::string out, err;
    };
    const std::string bad = "Cannot write the report: Bad file descriptor\n";
    const closed_case cases[] = {
        {RESQUERY_BINARY, query, "<&-", 0, testing_support::run_tool(query).out, ""},
        {RESQUERY_BINARY, query, ">&-", 2, "", bad},
        {RESQUERY_BINARY, query, "2>&-", 2, "", ""},
        {RESQUERY_BATCH_BINARY, {h5}, "<&-", 1, "",
         "resquery-batch: no questions: standard input is closed\n"},
        {RESQUERY_BATCH_BINARY, {h5, "-"}, ">&-", 2, "", "resquery-batch: " + bad},
        {RESQUERY_INFO_BINARY, {h5}, ">&-", 2, "", bad},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.redirection);
        std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirection,
                                         c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = testing_support::run_program("/bin/sh", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Core dumps are turned off when the run holds a secret, and only then; in a
// child of the test, whose limits are its own.
TEST(CoreDumps, OffWhileCredentialsAreHeld) {
    struct core_case {
        const char* what;
        const char* secret;  // AWS_SECRET_ACCESS_KEY, or null
        const char* arg;
        bool off;
    };
    const core_case cases[] = {
        {"no credentials", nullptr, "s3://bucket/key.h5", false},
        {"a secret key", "made-up-secret", "s3://bucket/key.h5", true},
        {"a password in the URL", nullptr, "http://user:made-up@127.0.0.1/f.h5", true},
        {"a user without password", nullptr, "http://user@127.0.0.1/f.h5", false},
        {"an @ in the path", nullptr, "http://127.0.0.1/a:b@c.h5", false},
    };
    for (const core_case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit some = {4096, RLIM_INFINITY};
            getrlimit(RLIMIT_CORE, &some);
            if (some.rlim_max == 0) _exit(12);  // no core dumps here at all
            some.rlim_cur = some.rlim_max == RLIM_INFINITY || some.rlim_max > 4096 ? 4096 : some.rlim_max;
            setrlimit(RLIMIT_CORE, &some);
            unsetenv("AWS_SESSION_TOKEN");
            if (c.secret != nullptr)
                setenv("AWS_SECRET_ACCESS_KEY", c.secret, 1);
            else
                unsetenv("AWS_SECRET_ACCESS_KEY");
            char program[] = "resquery";
            char* argv[] = {program, const_cast<char*>(c.arg), nullptr};
            no_core_dumps_with_credentials(2, argv);
            struct rlimit now;
            _exit(getrlimit(RLIMIT_CORE, &now) == 0 && now.rlim_cur == 0 && now.rlim_max == 0 ? 10 : 11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 12) GTEST_SKIP() << "core dumps are off for the tests already";
        EXPECT_EQ(WEXITSTATUS(status), c.off ? 10 : 11);
    }
}
