// The conventions every program shares: -h and --help, --version and --
// for resquery-batch, resquery-info, resquery-make-sample and the two
// wrappers; resquery takes --help and --version only as its sole argument;
// and resquery-make-sample's listing checked as the reports are.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;

namespace {

const std::string scripts = std::string(RESQUERY_SOURCE_DIR) + "/scripts/";

// "resquery 0.1.0" gives "0.1.0".
std::string tool_version() {
    std::string out = run_program(RESQUERY_BINARY, {"--version"}).out;
    return out.substr(9, out.find('\n') - 9);
}

}  // namespace

TEST(Conventions, HelpAndVersionOfEveryProgramBeyondResquery) {
    struct program_case {
        std::string name, path;
    } programs[] = {
        {"resquery-batch", RESQUERY_BATCH_BINARY},
        {"resquery-info", RESQUERY_INFO_BINARY},
        {"resquery-make-sample", RESQUERY_MAKE_SAMPLE},
        {"resquery-strict", scripts + "resquery-strict"},
        {"resquery-messages", scripts + "resquery-messages"},
    };
    setenv("RESQUERY", RESQUERY_BINARY, 1);
    for (const program_case& p : programs) {
        SCOPED_TRACE(p.name);
        run_result help = run_program(p.path, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out, "");
        EXPECT_EQ(help.err, "");
        run_result h = run_program(p.path, {"-h"});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, help.out);
        run_result version = run_program(p.path, {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, p.name + " " + tool_version() + "\n");
        EXPECT_EQ(version.err, "");
    }
    unsetenv("RESQUERY");
}

TEST(Conventions, ResqueryTakesHelpAndVersionOnlyAsItsSoleArgument) {
    run_result version = run_program(RESQUERY_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("resquery ", 0), 0u);
    run_result help = run_program(RESQUERY_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u);
    // With four arguments each is an operand: --version and -- are file names.
    for (const char* name : {"--version", "--help", "--"}) {
        run_result r = run_program(RESQUERY_BINARY, {name, "1", "NODAL/DISPLACEMENT", "1"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_NE(r.err.find(std::string("Cannot open hdf5 file ") + name + "\n"), std::string::npos)
            << name;
    }
}

TEST(Conventions, MakeSampleEndsItsOptionsAndChecksItsListing) {
    temp_dir dir;
    // After --, a name that starts with a dash is the output file.
    run_result odd = run_program("/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" -- -odd.h5 --domains",
                                             RESQUERY_MAKE_SAMPLE, dir.path});
    EXPECT_EQ(odd.status, 2);  // --domains is a second output file there
    EXPECT_NE(odd.err.find("more than one output file given"), std::string::npos) << odd.err;
    run_result named = run_program("/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" --domains 2 -- -odd.h5",
                                               RESQUERY_MAKE_SAMPLE, dir.path});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("domains=2"), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat(dir.file("-odd.h5").c_str(), &st), 0);
    // A full disk under its standard output: status 2, said once.
    run_result full = run_program(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", RESQUERY_MAKE_SAMPLE, dir.file("f.h5")});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "Cannot write the report: No space left on device\n");
    for (const char* flag : {"--help", "--version"}) {
        run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", RESQUERY_MAKE_SAMPLE, flag});
        EXPECT_EQ(r.status, 2) << flag;
    }
}
