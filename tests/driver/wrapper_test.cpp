// scripts/resquery-strict and scripts/resquery-messages run on the files of
// the situations users meet: exit status, standard output (the tool's report,
// unchanged) and standard error (the tool's own lines only); and the scripts
// guide's recipe for ID lists too long for one argument.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "guide_files.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using guide_files::report_lines;
using guide_files::run_as;

namespace {

// The next two strings are built from this one. Within a file such objects are initialised in the
// order they are written, so this one has to stay first.
const std::string scripts = std::string(RESQUERY_SOURCE_DIR) + "/scripts/";
const std::string strict = scripts + "resquery-strict";
const std::string messages = scripts + "resquery-messages";
const char* const K = "NODAL/DISPLACEMENT";

// The line has a blank after "dataset" and then the line feed. Both are part of what is compared,
// so expected messages are best built here and not typed again.
std::string miss(entity_id id) { return "Cannot find record of id " + std::to_string(id) + " from dataset \n"; }

// The wrapper finds the tool through RESQUERY.
class Wrapper : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test meets a missing set of
    // files. This runs before each test, so a test may point RESQUERY elsewhere or remove it
    // without changing what the next one sees.
    void SetUp() override {
        ASSERT_NE(guide_files::files(), nullptr);
        setenv("RESQUERY", RESQUERY_BINARY, 1);
        // For the stand-ins of the tool, which have no resquery-batch beside them.
        setenv("RESQUERY_BATCH", RESQUERY_BATCH_BINARY, 1);
    }
    // Removing a variable that a test has already removed does no harm, so tests are free to do so
    // themselves.
    void TearDown() override {
        unsetenv("RESQUERY");
        unsetenv("RESQUERY_BATCH");
    }
};

// One run of resquery-strict and all that it must give. An empty `out` demands that nothing is
// printed, while "=" demands the bytes that the tool prints for the same arguments. In `err`,
// "@name" is replaced as in the arguments, since messages repeat the path.
struct wrapper_case {
    const char* situation;
    std::vector<std::string> args;  // "@name" stands for a file of guide_files
    int status;
    std::string out;                // "=" : the tool's own standard output
    std::string err;                // the whole of standard error
    run_as how = run_as::plain;
};

TEST_F(Wrapper, ExitStatusReportAndOwnLines) {
    // Rows in the order of the IDs asked for. The cases with lists "1:3 7" and "1:3 42 7 43" share
    // it, because misses go to standard error and leave no gap in the report.
    const std::string disp_report =
        "Row range of domain 2,  11 20\nID, VALUES, DOMAIN\n" + report_lines<displacement_record>(2, {1, 2, 3, 7});
    // The status sorts the outcomes: 1 for missing IDs, 2 for wrong usage, 3 to 9 for what the
    // file or the list did not give, 13 for an argument refused before the tool is run. The number
    // cases matter because a changed number could still find data: 4294967298 is 2^32 + 2, which
    // cut to 32 bits is 2, a domain that the sample has. A new case needs a situation text of its
    // own, since that is all a failure prints to identify it.
    const wrapper_case cases[] = {
        {"every ID found", {"@sample", "2", K, "1:3 7"}, 0, disp_report, ""},
        {"QUAD4: the report's trailing space passes", {"@sample", "3", "QUAD4", "4:5"}, 0,
         "Row range of domain 3,  21 30\nEID, FID1, X1, Y1, XY1, FID2, X2, Y2, XY2, DOMAIN_ID\n" +
             report_lines<quad4_stress_record>(3, {4, 5}),
         ""},
        {"some IDs missing", {"@sample", "2", K, "1:3 42 7 43"}, 1, disp_report, miss(42) + miss(43)},
        {"every ID missing", {"@sample", "2", K, "42"}, 1, "Row range of domain 2,  11 20\nID, VALUES, DOMAIN\n",
         miss(42)},
        {"rows start at the dataset's end", {"@odd", "3", K, "1"}, 1, "=", miss(1)},
        {"too few arguments", {"@sample", "2", K}, 2, "=", ""},
        {"a result type the tool does not know", {"@sample", "2", "displacement", "1"}, 2, "=", ""},
        {"an unquoted ID list", {"@sample", "2", K, "1:3", "7"}, 2, "",
         "resquery-strict: 5 arguments; give the ID list as one argument, in quotes\n"},
        {"missing file", {"@none.h5", "1", K, "1"}, 3, "", "Cannot open hdf5 file @none.h5\n"},
        {"a directory", {"@adir.h5", "1", K, "1"}, 3, "", "Cannot open hdf5 file @adir.h5\n"},
        {"truncated file", {"@truncated", "1", K, "1"}, 3, "", "Cannot open hdf5 file @truncated\n"},
        {"locked file", {"@locked", "1", K, "1"}, 3, "", "Cannot open hdf5 file @locked\n"},
        {"not readable by the user", {"@secret", "1", K, "1"}, 3, "", "Cannot open hdf5 file @secret\n",
         run_as::other_user},
        {"no such domain", {"@sample", "9", K, "1"}, 4, "",
         "No domain 9 found in the damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n"},
        {"missing dataset", {"@keys", "1", "QUAD4", "1"}, 5, "",
         "No dataset with name /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4 was found\n"},
        {"refused result dataset", {"@sizes", "1", "QUAD4", "1"}, 6, "=",
         "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4: its records are 8 bytes, expected 80 bytes "
         "of quad4_stress_record\n"},
        {"refused index", {"@sizes", "1", K, "1"}, 6, "",
         "Cannot read dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT: its records are 8 bytes, expected "
         "24 bytes of index_record\n"},
        {"a domain of 2^60 rows, the ID not in it", {"@huge", "1", K, "1"}, 1, "=",
         "Cannot find record of id 1 from dataset \n"},
        {"dataset the library cannot open", {"@unopenable", "1", K, "1"}, 6, "",
         "Dataset /KORVELD/RESULT/NODAL/DISPLACEMENT was found but cannot be opened\n"},
        {"domain of zero rows", {"@odd", "2", K, "1"}, 7, "", ""},
        {"a filter the library does not have", {"@filter", "1", K, "1"}, 8, "=", ""},
        {"rows past the dataset's end", {"@odd", "4", K, "1"}, 9, "=", ""},
        {"a list that asks for no ID", {"@sample", "2", K, "4:1"}, 9, "=", ""},
        // Numbers that resquery would read in part, or change: nothing runs.
        {"signs that resquery reads whole", {"@sample", "+2", K, " -0 +1 "}, 1, "=", miss(0)},
        {"a domain with a letter after it", {"@sample", "2x", K, "1"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: domain_id '2x' is not a "
         "signed decimal integer\n"},
        {"a domain beyond 32 bits", {"@sample", "4294967298", K, "1"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: domain_id '4294967298' is "
         "beyond the signed 32-bit range that resquery reads\n"},
        {"an ID in exponent form", {"@sample", "2", K, "1 1e3"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: grid_id_string: '1e3' is "
         "not a signed decimal integer\n"},
        {"an Arabic-Indic digit", {"@sample", "2", K, "\xd9\xa3"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: grid_id_string: "
         "'\xd9\xa3' is not a signed decimal integer\n"},
        {"a range with no lower bound", {"@sample", "2", K, ":5"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: grid_id_string: ':5' is a "
         "range with an empty bound\n"},
        {"an ID of 2^63", {"@sample", "2", K, "9223372036854775808"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: grid_id_string: "
         "'9223372036854775808' is beyond the signed 64-bit range\n"},
        {"an Arabic-Indic domain", {"@sample", "\xd9\xa1", K, "1"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: domain_id '\xd9\xa1' is "
         "not a signed decimal integer\n"},
        {"an empty domain", {"@sample", "", K, "1"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: domain_id '' is not a "
         "signed decimal integer\n"},
        {"an ID of 2^64 after a valid one", {"@sample", "2", K, "1 18446744073709551616"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: grid_id_string: "
         "'18446744073709551616' is beyond the signed 64-bit range\n"},
        {"the lowest 32-bit domain, taken", {"@sample", "-2147483648", K, "1"}, 4, "",
         "No domain -2147483648 found in the damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n"},
        {"the file is not looked at first", {"@none.h5", "1.5", K, "1"}, 13, "",
         "resquery-strict: resquery would not read its argument as written: domain_id '1.5' is not a "
         "signed decimal integer\n"},
        {"-- before resquery's arguments", {"--", "@sample", "2", K, "1:3 7"}, 0, disp_report, ""},
    };
    for (const wrapper_case& c : cases) {
        testing_support::run_result r = guide_files::run(strict, c.args, c.how);
        std::string out = c.out;
        // The tool is run directly with the same arguments and as the same user, so "=" also holds
        // for output that depends on who asks.
        if (out == "=") out = guide_files::run(RESQUERY_BINARY, c.args, c.how).out;
        EXPECT_EQ(r.status, c.status) << c.situation;
        EXPECT_EQ(r.out, out) << c.situation;
        EXPECT_EQ(r.err, guide_files::substitute(c.err)) << c.situation;
    }
}

// Three ways for the tool to be unusable, all with status 10: a path that does not exist, no
// resquery on the PATH, and a file that is not a program. The first two must give the exact
// advice, with the path where one was set.
TEST_F(Wrapper, ToolThatCannotRun) {
    setenv("RESQUERY", "/nonexistent/resquery", 1);
    testing_support::run_result r = guide_files::run(strict, {"@sample", "2", K, "1"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "resquery-strict: cannot find /nonexistent/resquery: set RESQUERY to the path of resquery, or "
              "put it on the PATH\n");
    // Without RESQUERY, resquery is looked for on the PATH: here one of
    // the one program the script needs before it looks.
    unsetenv("RESQUERY");
    // This directory becomes the whole PATH of the script, so a resquery installed on the machine
    // cannot be found by chance. It holds nothing but a link to dirname.
    testing_support::temp_dir bin;
    ASSERT_EQ(symlink("/usr/bin/dirname", bin.file("dirname").c_str()), 0);
    // The outer shell gets the script as $0, the sample as $1 and the directory as $2. Both shells
    // are named by their full path, since the inner one is started with a PATH on which sh would
    // not be found.
    testing_support::run_result none = testing_support::run_program(
        "/bin/sh", {"-c", "PATH=\"$2\" exec /bin/sh \"$0\" \"$1\" 2 " + std::string(K) + " 1", strict,
                    guide_files::substitute("@sample"), bin.path});
    EXPECT_EQ(none.status, 10);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "resquery-strict: cannot find resquery: set RESQUERY to the path of resquery, or put it on "
              "the PATH\n");
    // A file that is there but cannot be run.
    setenv("RESQUERY", (std::string(RESQUERY_SOURCE_DIR) + "/README.md").c_str(), 1);
    testing_support::run_result not_program = guide_files::run(strict, {"@sample", "2", K, "1"});
    EXPECT_EQ(not_program.status, 10);
    // The 17 characters are the script's name, the colon and the blank. Only they are compared, so
    // the wording after them is free to differ.
    EXPECT_EQ(not_program.err.compare(0, 17, "resquery-strict: "), 0) << not_program.err;
}

// --help as the one argument: the text at the top of each script, on
// standard output, naming every exit status of resquery-strict and every
// kind of line resquery-messages counts.
TEST_F(Wrapper, HelpOfBothWrappers) {
    testing_support::run_result help = testing_support::run_program(strict, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    const std::string strict_first = "resquery-strict h5_file domain_id result_type grid_id_string\n\nRuns ";
    EXPECT_EQ(help.out.compare(0, strict_first.size(), strict_first), 0) << help.out;
    const std::string script = testing_support::read_file(strict);
    // Each status is looked for twice: in the script, as something it can end with, and in the
    // help, as an entry of its list. A new status above 13 needs this bound raised to be covered.
    for (int status = 0; status <= 13; ++status) {
        // A line feed or a blank must follow the number, so that "exit 1" is not found inside
        // "exit 10". Status 10 may also be reached through a call of "fail ", and status 0 may be
        // followed by any character.
        bool used = script.find("exit " + std::to_string(status) + "\n") != std::string::npos ||
                    script.find("exit " + std::to_string(status) + " ") != std::string::npos ||
                    (status == 10 && script.find("fail ") != std::string::npos) ||
                    (status == 0 && script.find("exit 0") != std::string::npos);
        EXPECT_TRUE(used) << status;
        // Entries are indented by two blanks and the number is padded to a common width: status 9
        // is followed by two blanks and status 10 by one, so the texts line up. Changing the
        // layout of the help breaks this search.
        std::string line = "\n  " + std::to_string(status) + (status < 10 ? "  " : " ");
        EXPECT_NE(help.out.find(line), std::string::npos) << status;
    }

    testing_support::run_result messages_help = testing_support::run_program(messages, {"--help"});
    EXPECT_EQ(messages_help.status, 0);
    EXPECT_EQ(messages_help.err, "");
    const std::string messages_first = "resquery-messages [--summary FILE] [FILE...]\n\nReads ";
    EXPECT_EQ(messages_help.out.compare(0, messages_first.size(), messages_first), 0) << messages_help.out;
    const std::string filter = testing_support::read_file(messages);
    // The kinds are read from the script itself, so one added there without a line in the help
    // fails here. The opening text seen(" is 6 characters long: with it at 100 and the closing
    // quote at 109, the kind is the 3 characters from 106.
    for (std::size_t at = filter.find("seen(\""); at != std::string::npos; at = filter.find("seen(\"", at + 1)) {
        std::string kind = filter.substr(at + 6, filter.find('"', at + 6) - at - 6);
        EXPECT_NE(messages_help.out.find("\n  " + kind + " "), std::string::npos) << kind;
    }
    // With other arguments --help is a query's file name, as before.
    testing_support::run_result query = guide_files::run(strict, {"--help", "2", K, "1"});
    // Four arguments make it a query, so the name is taken as a file, and status 3 says that it
    // cannot be opened.
    EXPECT_EQ(query.status, 3);

    // -h as --help, and --version, for both.
    for (const std::string& script : {strict, messages}) {
        SCOPED_TRACE(script);
        testing_support::run_result h = testing_support::run_program(script, {"-h"});
        EXPECT_EQ(h.status, 0);
        // Compared with a second run and not with a stored text, so the help can be reworded
        // without touching this check.
        EXPECT_EQ(h.out, testing_support::run_program(script, {"--help"}).out);
        testing_support::run_result version = testing_support::run_program(script, {"--version"});
        EXPECT_EQ(version.status, 0);
        std::string tool = testing_support::run_program(RESQUERY_BINARY, {"--version"}).out;
        // For "resquery 1.2" and a line feed, the line feed is at 12, so 12 - 9 = 3 characters are
        // kept. Anything after the first line is dropped.
        tool = tool.substr(9, tool.find('\n') - 9);  // after "resquery "
        // The name is what follows the last slash of the path. Both scripts must report the tool's
        // version as their own, which is why it is asked of the tool and not written here.
        EXPECT_EQ(version.out, script.substr(script.rfind('/') + 1) + " " + tool + "\n");
        EXPECT_EQ(version.err, "");
    }
    // After --, a file named --help is read.
    testing_support::temp_dir dir;
    // One line of the tool's and one of the library's. Only the first may come through, which
    // shows that the file was read and filtered, not merely accepted.
    std::ofstream(dir.file("--help")) << "Cannot find record of id 4 from dataset \nHDF5-DIAG: x\n";
    // The shell changes into the directory so that the argument is exactly "--help", with no path
    // before it. The script's own path is used after that change, so it has to be absolute.
    testing_support::run_result named = testing_support::run_program(
        "/bin/sh", {"-c", "cd \"$1\" && \"$0\" -- --help", messages, dir.path});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, "Cannot find record of id 4 from dataset \n");
}

// The wrapper's own writes are checked, and odd bytes in the names it is
// given (a backslash, an '=') stay as they are.
TEST_F(Wrapper, ItsOwnOutputAndOddNames) {
    const std::string sample = guide_files::substitute("@sample");
    testing_support::temp_dir dir;
    // Its standard output on a full disk: status 11, standard error the
    // tool's misses only.
    testing_support::run_result full = testing_support::run_program(
        "/bin/sh", {"-c", "\"$0\" \"$1\" 2 " + std::string(K) + " 1:12 >/dev/full", strict, sample});
    // IDs 11 and 12 are missing as well, which alone would give status 1. The failed write takes
    // precedence.
    EXPECT_EQ(full.status, 11);
    const std::string misses = miss(11) + miss(12);  // the sample's keys are 1 to 10
    EXPECT_EQ(full.err, misses);
    // Its temporary files under a TMPDIR with a backslash in its name.
    const std::string odd_tmp = dir.file("back\\nslash");
    ASSERT_EQ(mkdir(odd_tmp.c_str(), 0700), 0);
    setenv("TMPDIR", odd_tmp.c_str(), 1);
    testing_support::run_result odd = guide_files::run(strict, {"@sample", "2", K, "1:12"});
    // Removed before the checks, so that temporary directories made later in this process are not
    // placed under the odd name.
    unsetenv("TMPDIR");
    // Status 1 is the ordinary result for two missing IDs, so the odd directory name has changed
    // nothing.
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.err, misses);
    // A tool path with a backslash, in its own line.
    setenv("RESQUERY", "/nonexistent/x\\cy", 1);
    // Here the backslash is followed by a c, which some versions of echo and printf take as the
    // order to stop printing. The message must hold the path in full and go on after it.
    testing_support::run_result missing = guide_files::run(strict, {"@sample", "2", K, "1"});
    EXPECT_EQ(missing.status, 10);
    EXPECT_EQ(missing.err,
              "resquery-strict: cannot find /nonexistent/x\\cy: set RESQUERY to the path of resquery, or put "
              "it on the PATH\n");
    // resquery-messages on a file whose name looks like an assignment.
    {
        // The braces around this line end the stream's life, which flushes and closes the file
        // before the script reads it.
        std::ofstream(dir.file("x=1.txt")) << miss(7);
    }
    // Programs such as awk take an operand of the form name=value as an assignment and not as a
    // file. With no file left they would read standard input, which is empty here, so such a
    // mistake shows as missing output and not as a test that hangs.
    testing_support::run_result named = testing_support::run_program(
        "/bin/sh", {"-c", "cd \"$0\" && \"$1\" x=1.txt </dev/null", dir.path, messages});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, miss(7));
}

// Outcomes the files of the tests do not make, from a stand-in for the tool
// that prints what the tool prints then and ends with its status.
TEST_F(Wrapper, WriteFailuresStallsAndRemoteReasons) {
    // A row holds both sides of the wrapper: what it receives from the tool and what it must make
    // of it. A null `kept` leaves the wrapper's standard error unchecked.
    struct fake_case {
        const char* situation;
        const char* err;  // what the stand-in prints on standard error
        int status;       // and ends with
        int wrapper_status;
        const char* kept;  // the wrapper's standard error
    };
    // The tool's status alone does not decide the wrapper's. Status 2 becomes 11 with the write
    // message and 10 without it, and status 1 becomes 12 or 3 depending on the text. In the last
    // two rows that have text, all of it must be kept, down to the second line that gives the
    // reason.
    const fake_case cases[] = {
        {"the report could not be written", "Cannot write the report: No space left on device\n", 2, 11,
         "Cannot write the report: No space left on device\n"},
        {"a server stopped answering",
         "No answer from https://example.invalid/f.h5 for 30 s, giving up (RESQUERY_REMOTE_TIMEOUT sets "
         "the limit)\n",
         1, 12,
         "No answer from https://example.invalid/f.h5 for 30 s, giving up (RESQUERY_REMOTE_TIMEOUT sets "
         "the limit)\n"},
        {"a remote file that cannot be opened, and why",
         "Cannot open hdf5 file https://example.invalid/f.h5\nhttps://example.invalid/f.h5: the server "
         "answered HTTP 404\n",
         1, 3,
         "Cannot open hdf5 file https://example.invalid/f.h5\nhttps://example.invalid/f.h5: the server "
         "answered HTTP 404\n"},
        {"status 2 without its message", "", 2, 10, nullptr},
    };
    testing_support::temp_dir dir;
    for (const fake_case& c : cases) {
        // One path serves all the cases. The file is cut to nothing and written anew for each.
        std::string tool = dir.file("fake-resquery");
        {
            // The stream must be closed before the script is started: its text may still be in the
            // buffer, and Linux refuses to execute a file that is open for writing.
            std::ofstream script(tool, std::ios::trunc);
            // The message is an argument of printf and not its format, so a percent sign or a
            // backslash in it is printed as it stands. It is put between single quotes, so a
            // message added to the table must not contain one.
            script << "#!/bin/sh\nprintf '%s' '" << c.err << "' >&2\nexit " << c.status << "\n";
        }
        ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
        setenv("RESQUERY", tool.c_str(), 1);
        testing_support::run_result r = guide_files::run(strict, {"@sample", "2", K, "1"});
        unsetenv("RESQUERY");
        EXPECT_EQ(r.status, c.wrapper_status) << c.situation;
        EXPECT_EQ(r.out, "") << c.situation;
        if (c.kept != nullptr) {
            EXPECT_EQ(r.err, c.kept) << c.situation;
        }
    }
}

// resquery-messages alone, on standard error saved to a file: the tool's own
// lines, in order, whatever the library printed around them.
TEST_F(Wrapper, MessagesFilterAlone) {
    // Mostly queries that fail, chosen for their different messages, along with "0 5 11:12", where
    // misses stand on both sides of an ID that is found. Exact texts are not listed, as the
    // expected lines are drawn from each run.
    const std::vector<std::vector<std::string>> runs = {
        {"@none.h5", "1", K, "1"},      {"@adir.h5", "1", K, "1"},     {"@truncated", "1", K, "1"},
        {"@locked", "1", K, "1"},       {"@not", "1", K, "1"},         {"@filter", "1", K, "1"},
        {"@unopenable", "1", K, "1"},   {"@sizes", "1", K, "1"}, {"@sample", "2", K, "0 5 11:12"},
        {"@odd", "6", K, "10 11"},
    };
    testing_support::temp_dir dir;
    for (const std::vector<std::string>& args : runs) {
        testing_support::run_result tool = guide_files::run(RESQUERY_BINARY, args);
        // The stream is a temporary that ends with this statement, so the file is complete before
        // the script opens it. Binary mode and truncation leave exactly the bytes of this run,
        // with nothing of the one before.
        std::ofstream(dir.file("err"), std::ios::binary | std::ios::trunc) << tool.err;
        testing_support::run_result r = testing_support::run_program(messages, {dir.file("err")});
        std::string expected;
        // The expected lines are picked out by the test support and not by the script, so the two
        // have to agree on which lines are the tool's. Each line gets back the line feed that
        // splitting took away.
        for (const std::string& line : guide_files::non_library_lines(tool.err)) expected += line + "\n";
        // The filter succeeds even where the tool failed, since its status speaks of the reading
        // and not of the query.
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, expected) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

// The recipe of docs/scripts.md, taken from the guide itself, on a list cut
// into parts of three tokens: the report and the messages of one run.
TEST_F(Wrapper, LongListRecipeGivesTheOutputOfOneRun) {
    const std::string guide = testing_support::read_file(std::string(RESQUERY_SOURCE_DIR) + "/docs/scripts.md");
    // The comment in the guide marks the block to run and must stand directly above its fence.
    // Moving it or changing the fence's language fails the check below and does not run some other
    // block.
    const std::string marker = "<!-- long list recipe -->\n```sh\n";
    std::size_t begin = guide.find(marker);
    ASSERT_NE(begin, std::string::npos);
    begin += marker.size();
    std::size_t end = guide.find("```\n", begin);
    ASSERT_NE(end, std::string::npos);
    // The text between the fences, ending with the line feed of its last command and without the
    // closing fence.
    std::string recipe = guide.substr(begin, end - begin);
    // ASSERT_NE can stand in this lambda because it returns nothing. If the text is not found, the
    // failure is recorded and only the lambda is left. Only the first occurrence is replaced.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::size_t at = recipe.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        recipe.replace(at, from.size(), to);
    };
    // With parts of 5000 the short lists below would fit in one part and nothing would be joined.
    // With 3, the ten tokens of the first list make four parts of 3, 3, 3 and 1.
    replace("split -l 5000", "split -l 3");

    struct list_case {
        const char* kind;
        const char* domain;
        std::string ids;
    };
    // The first list mixes blanks, a tab, line feeds and an empty line, and asks for some IDs
    // twice, so order and repeats must survive the cut. The second starts with blanks and asks for
    // another kind of record, and the third asks for a domain that is not there.
    const list_case cases[] = {
        {K, "2", "1:3 42\n7\t 5 0:1  9 10 11 -2:2\n\n3"},
        {"ELEMENTAL/STRESS/QUAD4", "3", "  4:5 6 99 1 2 3 4 10 11 7"},
        {K, "9", "1 2 3 4"},
    };
    for (const list_case& c : cases) {
        testing_support::temp_dir dir;
        std::ofstream(dir.file("ids.txt")) << c.ids;
        std::string bin = RESQUERY_BINARY;
        // If the directory cannot be entered the script stops, so the recipe does not write its
        // files wherever the tests were started. The tool's directory goes first on the PATH,
        // since the recipe calls the tool by name.
        std::string script = "cd '" + dir.path + "' || exit 1\nPATH='" + bin.substr(0, bin.rfind('/')) +
                             "':$PATH\n" + recipe;
        // The guide's example query is exchanged for the case's file, domain and kind wherever it
        // occurs. The searched text is 31 characters long, the count used in the replacement, so
        // the two must be changed together.
        std::size_t at = script.find("results.h5 2 NODAL/DISPLACEMENT");
        while (at != std::string::npos) {
            script.replace(at, 31, guide_files::substitute("@sample") + " " + c.domain + " " + c.kind);
            at = script.find("results.h5 2 NODAL/DISPLACEMENT", at + 1);
        }
        testing_support::run_result r = testing_support::run_program("/bin/sh", {"-c", script});
        // The same list, uncut and with its white space as it is, given to the tool as one
        // argument. This run is the measure for both files that the recipe writes.
        testing_support::run_result one =
            guide_files::run(RESQUERY_BINARY, {"@sample", c.domain, c.kind, c.ids});
        // The recipe ends with 0 in all three cases, the missing domain included, so only the two
        // files show what happened.
        EXPECT_EQ(r.status, 0) << c.ids << r.err;
        EXPECT_EQ(testing_support::read_file(dir.file("report.txt")), one.out) << c.ids;
        std::string messages_once = one.err;
        // The four tokens of this list make two parts, 3 and 1, and each part is a run that
        // reports the missing domain. That is why the message is added once more; a list of seven
        // tokens would need it three times.
        if (std::string(c.domain) == "9") {
            // A missing domain: its message once for each part.
            messages_once += one.err;
        }
        EXPECT_EQ(testing_support::read_file(dir.file("messages.txt")), messages_once) << c.ids;
    }
}

}  // namespace
