// Which dataset resquery answers for a result type: the table of
// selection_cases.h, run as resquery runs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "selection_cases.h"
#include "test_support.h"

using testing_support::run_result;
using testing_support::run_tool;
using testing_support::temp_dir;

namespace {

// Two adjacent literals joined into one line, with its line feed. It is only a piece of the usage
// text, so it is searched for in the output and not compared with the whole of it.
const char usage_b[] =
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX, "
    "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4\n";

// Each row of the table is one query for IDs 1 to 7 of domain 2, and the row's outcome decides
// what the output is held against. The status is 0 in each outcome, a refusal message and the
// usage text included, so the two streams alone tell the outcomes apart.
TEST(Selection, EachResultTypeAnswersTheDatasetItNames) {
    temp_dir dir;
    selection_cases::files made;
    ASSERT_EQ(selection_cases::write_files(dir, made), 0);
    const std::string& h5 = made.h5;
    const std::map<std::string, std::string>& references = made.references;

    for (const selection_cases::selection_case& c : selection_cases::cases) {
        SCOPED_TRACE(c.result_type);
        const selection_cases::answer& a = c.resquery;
        run_result r = run_tool({h5, "2", c.result_type, "1:7"});
        EXPECT_EQ(r.status, 0);
        switch (a.what) {
            case selection_cases::outcome::rows: {
                // The expected text is not stored but comes from a second run: either on the
                // dataset a.of of the same file, or on the reference file listed under a.of, where
                // the rows are asked for as NODAL/DISPLACEMENT.
                run_result expected =
                    a.same_file ? run_tool({h5, "2", a.of, "1:7"})
                                : run_tool({references.at(a.of), "2", "NODAL/DISPLACEMENT", "1:7"});
                // Two runs that fail in the same way would also compare equal, so the expected run
                // must first be shown to hold a real report.
                ASSERT_NE(expected.out.find("Row range of domain 2, "), std::string::npos);
                EXPECT_EQ(r.out, expected.out);
                EXPECT_EQ(r.err, expected.err);
                break;
            }
            case selection_cases::outcome::message:
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, std::string(a.of) + "\n");
                break;
            case selection_cases::outcome::no_kind:
                EXPECT_NE(r.out.find(usage_b), std::string::npos) << r.out;
                EXPECT_EQ(r.err, "");
                break;
            case selection_cases::outcome::own_rows:
                EXPECT_EQ(r.out, a.of);
                EXPECT_EQ(r.err, selection_cases::strain_misses);
                break;
        }
    }
}

// The two load cases answered for the domain only one of them has.
TEST(Selection, ALoadCasePathNeverAnswersWithTheOtherLoadCase) {
    temp_dir dir;
    const std::string h5 = dir.file("selection.h5");
    ASSERT_EQ(fixture::write_selection_file(h5, dir.file("other.h5")), 0);
    run_result lc2 = run_tool({h5, "3", "/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT", "1 2"});
    // The 29 characters are the whole of the quoted prefix. Only the row range is checked, which
    // is enough to show that rows 10 to 11 of LC2 were found.
    EXPECT_EQ(lc2.out.compare(0, 29, "Row range of domain 3,  10 11"), 0) << lc2.out;
    EXPECT_EQ(lc2.err, "");
    run_result lc1 = run_tool({h5, "3", "/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT", "1 2"});
    EXPECT_EQ(lc1.out, "");
    // The message names the LC1 index, so the lookup ended there and did not go on to LC2, which
    // does have domain 3.
    EXPECT_EQ(lc1.err,
              "No domain 3 found in the damain index dataset "
              "/INDEX/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT\n");
}

}  // namespace

namespace {

// resquery-strict tells a dataset of no kind that cannot be read as a
// refused one, its message kept as resquery's own, and one that can be read
// as a query that found its IDs.
TEST(Selection, TheWrapperTakesADatasetOfNoKindAsRefusedOrRead) {
    temp_dir dir;
    const std::string h5 = dir.file("selection.h5");
    ASSERT_EQ(fixture::write_selection_file(h5, dir.file("other.h5")), 0);
    const std::string kinds = dir.file("kinds.h5");
    ASSERT_EQ(fixture::write_invented_kinds_file(kinds), 0);
    setenv("RESQUERY", RESQUERY_BINARY, 1);
    const std::string strict = std::string(RESQUERY_SOURCE_DIR) + "/scripts/resquery-strict";
    run_result read = testing_support::run_program(strict, {h5, "2", "ELEMENTAL/STRAIN/QUAD4", "1"});
    run_result refused =
        testing_support::run_program(strict, {kinds, "1", "ELEMENTAL/ENERGY/HISTORY", "1"});
    // The variable belongs to the whole test process, so it is removed once both runs are done.
    unsetenv("RESQUERY");
    EXPECT_EQ(read.status, 0);
    // The report of domain 2 up to ID 1's line.
    const std::string report = selection_cases::strain_report;
    // The report is cut where ID 2's line starts, which leaves what precedes the rows and the line
    // of ID 1, the one ID asked for.
    EXPECT_EQ(read.out, report.substr(0, report.find("2, 2.0625")));
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(refused.status, 6);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY: field \"E\" is "
              "variable-length\n");
}

}  // namespace
