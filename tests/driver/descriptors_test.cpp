// The programs started with a standard descriptor closed: no file they open
// lands on it; a closed standard output or error is a failed write, a closed
// standard input holds no questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_writer.h"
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
