// The claims of the guides (docs/queries.md, docs/troubleshooting.md, the
// README's example session) and of the man page that the end-to-end and
// hostile-file tables do not show already, each run end to end: the tool's
// whole standard output, its own lines of standard error, its exit status;
// and every other line of standard error has one of the shapes
// docs/queries.md gives the library's diagnostics, with the phrase the
// troubleshooting table of docs/troubleshooting.md goes by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guide_files.h"
#include "records/result_kinds.h"
#include "query/report.h"
#include "test_support.h"

using namespace resquery;
using guide_files::report_lines;
using guide_files::run_as;

namespace {

const std::string disp_header = "ID, VALUES, DOMAIN\n";
const std::string cplx_header = "ID, VALUE_RE, VALUE_IM, DOMAIN\n";
const std::string quad4_header = "EID, FID1, X1, Y1, XY1, FID2, X2, Y2, XY2, DOMAIN_ID\n";
const std::string nodal_ds = "/KORVELD/RESULT/NODAL/DISPLACEMENT";

// The bounds are passed as text, so a case states exactly what must be printed, including "-3" or
// the 19 digits of 2^60, and the test does no arithmetic that could repeat a mistake of the tool.
std::string row_range(int domain, const std::string& first, const std::string& last) {
    return "Row range of domain " + std::to_string(domain) + ",  " + first + " " + last + "\n";
}

std::string miss(entity_id id) { return "Cannot find record of id " + std::to_string(id) + " from dataset "; }

std::string disp(entity_id domain, const std::vector<entity_id>& keys) {
    // Gives one line per key in the order of the list, and an empty string for an empty list,
    // which leaves just the row range and header in the expected output.
    return report_lines<displacement_record>(domain, keys);
}

// The report of domain 1 of @keys (keys -5 to 40) for the keys given.
std::string keys_report(const std::vector<entity_id>& keys) {
    // Keys -5 to 40 are 46 rows, hence the range 1 to 46. Zero and small negative IDs are stored
    // here, so a list that reads as 0 or -3 shows up as a printed row and not as a miss.
    return row_range(1, "1", "46") + disp_header + disp(1, keys);
}

std::string cannot_read(const std::string& path, const std::string& why) {
    return "Cannot read dataset " + path + ": " + why;
}

// One claim with the run that proves it. The last two members have defaults, so a case names them
// only when it expects library diagnostics or needs a special way to run the tool.
struct claim_case {
    const char* claim;              // as a guide or the man page makes it
    std::vector<std::string> args;  // "@name" stands for a file of guide_files
    std::string out;
    std::vector<std::string> err;   // the tool's own lines
    int status;
    // Null is a check as well: the run must then print no HDF5 diagnostics at all.
    const char* phrase = nullptr;   // must appear in the library's diagnostics
    run_as how = run_as::plain;
};

// The cases are built on each call, so the header strings and helpers they use are sure to be
// initialized by then.
std::vector<claim_case> claim_cases() {
    const char* K = "NODAL/DISPLACEMENT";
    // An empty side of a colon reads as 0, and a range whose end is below its start asks for
    // nothing. So ":5" is 0 to 5, "5:" is 5 to 0 and gives none, and "3: 5" splits at the space
    // into "3:", which gives none, and "5". The record sizes in the messages add up from 8-byte
    // fields: a QUAD4 record has an ID, eight reals and a domain, 10 * 8 = 80 bytes, and the
    // complex one has twelve reals, 14 * 8 = 112.
    return {
        // Usage and the example session.
        {"example session: a miss after the hits", {"@sample", "2", K, "1:3 7 42"},
         row_range(2, "11", "20") + disp_header + disp(2, {1, 2, 3, 7}), {miss(42)}, 0},
        {"example session: QUAD4 lines start with a space, the output ends with one",
         {"@sample", "3", "ELEMENTAL/STRESS/QUAD4", "4:5"},
         row_range(3, "21", "30") + quad4_header + report_lines<quad4_stress_record>(3, {4, 5}), {}, 0},
        {"the whole path of the complex kind selects it",
         {"@sample", "1", "/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX", "3"},
         row_range(1, "1", "10") + cplx_header + report_lines<displacement_cplx_record>(1, {3}), {}, 0},
        {"_COMPLEX does not contain DISPLACEMENT_CPLX: it selects the real displacement",
         {"@sample", "1", "NODAL/DISPLACEMENT_COMPLEX", "3"}, row_range(1, "1", "10") + disp_header + disp(1, {3}),
         {}, 0},
        {"mistake: an unquoted list is cut to its first token, without a word",
         {"@sample", "2", K, "1:3", "7", "42"}, row_range(2, "11", "20") + disp_header + disp(2, {1, 2, 3}), {}, 0},

        // ID lists: the table of docs/queries.md, then the common mistakes of
        // docs/troubleshooting.md.
        {"ID list 1:4 3 6", {"@keys", "1", K, "1:4 3 6"}, keys_report({1, 2, 3, 4, 3, 6}), {}, 0},
        {"ID list 10 20 30:32", {"@keys", "1", K, "10 20 30:32"}, keys_report({10, 20, 30, 31, 32}), {}, 0},
        {"ID list 4:1 asks for none", {"@keys", "1", K, "4:1"}, keys_report({}), {}, 0},
        {"ID list -3:-1", {"@keys", "1", K, "-3:-1"}, keys_report({-3, -2, -1}), {}, 0},
        {"ID list :5 is 0 to 5", {"@keys", "1", K, ":5"}, keys_report({0, 1, 2, 3, 4, 5}), {}, 0},
        {"ID list 5: asks for none", {"@keys", "1", K, "5:"}, keys_report({}), {}, 0},
        {"ID list 1:4:6 is 1 to 4", {"@keys", "1", K, "1:4:6"}, keys_report({1, 2, 3, 4}), {}, 0},
        {"ID list 12abc is 12", {"@keys", "1", K, "12abc"}, keys_report({12}), {}, 0},
        {"ID list abc is 0", {"@keys", "1", K, "abc"}, keys_report({0}), {}, 0},
        {"every white-space character separates", {"@keys", "1", K, " 1\t2\n3\v4\f5\r6 "},
         keys_report({1, 2, 3, 4, 5, 6}), {}, 0},
        {"mistake: 1,2,3 asks for 1 only", {"@keys", "1", K, "1,2,3"}, keys_report({1}), {}, 0},
        {"mistake: 1-4 asks for 1 only", {"@keys", "1", K, "1-4"}, keys_report({1}), {}, 0},
        {"mistake: 1..4 asks for 1 only", {"@keys", "1", K, "1..4"}, keys_report({1}), {}, 0},
        {"mistake: 0x10 asks for 0", {"@keys", "1", K, "0x10"}, keys_report({0}), {}, 0},
        {"mistake: 3: 5 asks for 5 only", {"@keys", "1", K, "3: 5"}, keys_report({5}), {}, 0},
        {"mistake: IDs beyond 32 bits read as the nearest bound", {"@keys", "1", K, "2147483648 -2147483649"},
         keys_report({}), {miss(2147483647), miss(-2147483648LL)}, 0},
        {"domain: leading white space and a sign", {"@sample", " +2", K, "1"},
         row_range(2, "11", "20") + disp_header + disp(2, {1}), {}, 0},
        {"domain: reading stops at the first character that is not a digit", {"@sample", "3.9", K, "1"},
         row_range(3, "21", "30") + disp_header + disp(3, {1}), {}, 0},

        // Output.
        {"reals as %g prints them", {"@values", "1", K, "1"},
         row_range(1, "1", "1") + disp_header + "1, 0.5 1e+06 1.23457e+06  -0 inf nan, 1\n", {}, 0},

        // The index's row ranges.
        {"no domain", {"@sample", "9", K, "1"}, "",
         {"No domain 9 found in the damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"}, 0},
        {"zero rows: nothing at all", {"@odd", "2", K, "1"}, "", {}, 0},
        {"negative row count: nothing at all", {"@odd", "7", K, "1"}, "", {}, 0},
        {"rows start exactly at the dataset's end: a miss for every ID", {"@odd", "3", K, "1 2"},
         row_range(3, "11", "15") + disp_header, {miss(1), miss(2)}, 0},
        {"rows start past the dataset's end: row range and header only", {"@odd", "4", K, "1 2"},
         row_range(4, "51", "55") + disp_header, {}, 0},
        {"negative ROW_OFFSET: row range and header only", {"@odd", "5", K, "1 2"},
         row_range(5, "-3", "1") + disp_header, {}, 0},
        {"more rows claimed than stored: the rows that exist, misses beyond", {"@odd", "6", K, "10 11"},
         row_range(6, "1", "100") + disp_header + disp(1, {10}), {miss(11)}, 0},

        // Refused datasets: every TYPE the messages name.
        {"TYPE quad4_stress_record", {"@sizes", "1", "QUAD4", "1"}, row_range(1, "1", "10") + quad4_header,
         {cannot_read("/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4",
                      "its records are 8 bytes, expected 80 bytes of quad4_stress_record")},
         0},
        {"TYPE displacement_cplx_record", {"@sizes", "1", "DISPLACEMENT_CPLX", "1"},
         row_range(1, "1", "10") + cplx_header,
         {cannot_read("/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX",
                      "its records are 8 bytes, expected 112 bytes of displacement_cplx_record")},
         0},
        {"TYPE quad_cn_stress_record", {"@sizes", "1", "QUAD_CN", "1"},
         row_range(1, "1", "10") + "EID, TERM, GRID, FID1, X1, Y1, TXY1, FID2, X2, Y2, TXY2, DOMAIN_ID\n",
         {cannot_read("/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN",
                      "its records are 8 bytes, expected 384 bytes of quad_cn_stress_record")},
         0},
        {"TYPE index_record: a refused index prints no report", {"@sizes", "1", K, "1"}, "",
         {cannot_read("/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT",
                      "its records are 8 bytes, expected 24 bytes of index_record")},
         0},
        {"a domain of 2^60 rows: only the rows the IDs need are read", {"@huge", "1", K, "1"},
         row_range(1, "1", "1152921504606846976") + disp_header,
         {"Cannot find record of id 1 from dataset "}, 0},
        {"a dataset the library cannot open", {"@unopenable", "1", K, "1"}, "",
         {"Dataset " + nodal_ds + " was found but cannot be opened"}, 0, "unable to open dataset"},
        {"a filter the library does not have: row range, header, no message of the tool",
         {"@filter", "1", K, "1"}, row_range(1, "1", "10") + disp_header, {}, 0, "is not registered"},

        // Files the library cannot open, and the phrase of each.
        {"missing file", {"@none.h5", "1", K, "1"}, "", {"Cannot open hdf5 file @none.h5"}, 1,
         "No such file or directory"},
        {"missing file, unknown kind: the file is opened first", {"@none.h5", "2", "bogus", "1"}, "",
         {"Cannot open hdf5 file @none.h5"}, 1, "No such file or directory"},
        {"a directory", {"@adir.h5", "1", K, "1"}, "", {"Cannot open hdf5 file @adir.h5"}, 1, "Is a directory"},
        {"not an HDF5 file", {"@not", "1", K, "1"}, "", {"Cannot open hdf5 file @not"}, 1,
         "file signature not found"},
        {"truncated file", {"@truncated", "1", K, "1"}, "", {"Cannot open hdf5 file @truncated"}, 1,
         "truncated file"},
        {"a file another program has open for writing", {"@locked", "1", K, "1"}, "",
         {"Cannot open hdf5 file @locked"}, 1, "unable to lock file"},
        {"HDF5_USE_FILE_LOCKING=FALSE reads it", {"@locked", "1", K, "10"},
         row_range(1, "1", "10") + disp_header + disp(1, {10}), {}, 0, nullptr, run_as::no_locking},
        {"a file the user may not read", {"@secret", "1", K, "1"}, "", {"Cannot open hdf5 file @secret"}, 1,
         "Permission denied", run_as::other_user},
    };
}

TEST(GuideClaims, EachClaimEndToEnd) {
    // Without the fixture files no case can mean anything, so the test stops here.
    ASSERT_NE(guide_files::files(), nullptr);
    // All cases run even after a failure, and the claim printed with each check tells which one
    // failed.
    for (const claim_case& c : claim_cases()) {
        // The arguments go in with their @names, while the expected messages are substituted in
        // the loop below. The third argument picks how the tool is started: plainly, with HDF5
        // file locking turned off, or as another user.
        testing_support::run_result r = guide_files::run(RESQUERY_BINARY, c.args, c.how);
        std::vector<std::string> err;
        for (const std::string& e : c.err) err.push_back(guide_files::substitute(e));
        EXPECT_EQ(r.out, c.out) << c.claim;
        // Every line besides the tool's own has a shape docs/queries.md lists.
        EXPECT_EQ(guide_files::non_library_lines(r.err), err) << c.claim << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << c.claim;
        if (c.phrase != nullptr) {
            // The phrase is searched in the whole of standard error. The case with the
            // unregistered filter relies on this check, since it expects no line of the tool's own
            // and status 0.
            EXPECT_NE(r.err.find(c.phrase), std::string::npos) << c.claim << "\n" << r.err;
        } else {
            // A clean report, a miss or a refused dataset must not bring up library diagnostics,
            // even when the tool's own lines and the status are right.
            EXPECT_EQ(r.err.find("HDF5-DIAG"), std::string::npos) << c.claim << "\n" << r.err;
        }
    }
}

}  // namespace

namespace {

// The system's limit on one argument, 131072 bytes with the terminating NUL:
// one byte less still runs; at the limit the program is not started at all
// (the run's child reports the failed exec as 127).
TEST(GuideClaims, OneArgumentHoldsAtMost131071Bytes) {
    ASSERT_NE(guide_files::files(), nullptr);
    // The sizes are one either side of the limit: 131071 characters and the NUL make exactly
    // 131072 bytes, and one character more exceeds it. Linux sets this limit at 32 memory pages,
    // so the numbers hold for pages of 4096 bytes.
    for (std::size_t size : {std::size_t{131071}, std::size_t{131072}}) {
        // The spaces only separate IDs, so the list asks for ID 3 alone however long it is. With
        // size - 1 spaces and one digit the argument has exactly size characters, and the ID
        // stands last, so a hit shows that the argument was read to its end.
        std::string ids(size - 1, ' ');
        ids += "3";
        testing_support::run_result r = guide_files::run(RESQUERY_BINARY, {"@sample", "2", "DISPLACEMENT", ids});
        if (size == 131071) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, row_range(2, "11", "20") + disp_header + disp(2, {3}));
        } else {
            // The status comes from the child process that failed to start the tool, not from the
            // tool, whose own statuses in these tests are 0, 1 and 2. Standard output is empty for
            // the same reason.
            EXPECT_EQ(r.status, 127);
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
