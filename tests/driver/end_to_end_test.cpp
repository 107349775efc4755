// Runs the built resquery on fixture files and compares its whole output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "messages/messages.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using testing_support::run_program;
using testing_support::run_tool;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Expected lines, made with printf from the report's own formats, so the
// tool's formatting is checked against the C library's.
std::string expected_line(const displacement_record& r) {
    // The buffer cannot overflow into a cut line: %g prints at most 13 characters, as in
    // -1.23457e-308, so six values, two integers of up to 20 characters and the separators stay
    // far below 512.
    char b[512];
    const double* v = r.VALUES;
    // The values print as two groups of three with two spaces between the groups. The casts are
    // needed because %lld takes a long long from the variable arguments, whatever integer type the
    // record holds.
    std::snprintf(b, sizeof b, "%lld, %g %g %g  %g %g %g, %lld\n", (long long)r.ID, v[0], v[1], v[2],
                  v[3], v[4], v[5], (long long)r.DOMAIN_ID);
    return b;
}
std::string expected_line(const displacement_cplx_record& r) {
    char b[512];
    const double* a = r.VALUE_RE;
    const double* m = r.VALUE_IM;
    // All six real parts come before the six imaginary parts, so the two halves of one value stand
    // six columns apart: VALUE_RE[0] is the second number of the line and VALUE_IM[0] the eighth.
    std::snprintf(b, sizeof b, "%lld, %g %g %g  %g %g %g,  %g %g %g  %g %g %g,  %lld\n",
                  (long long)r.ID, a[0], a[1], a[2], a[3], a[4], a[5], m[0], m[1], m[2], m[3], m[4],
                  m[5], (long long)r.DOMAIN_ID);
    return b;
}
std::string expected_line(const quad4_stress_record& r) {
    char b[512];
    // The space after the newline is part of the format. Each QUAD4 line after the first therefore
    // starts with a space, and the whole output ends with one.
    std::snprintf(b, sizeof b, "%lld, %g, %g, %g, %g, %g, %g, %g, %g, %lld\n ", (long long)r.EID,
                  r.FID1, r.X1, r.Y1, r.XY1, r.FID2, r.X2, r.Y2, r.XY2, (long long)r.DOMAIN_ID);
    return b;
}
std::string expected_line(const quad_cn_stress_record& r) {
    // A scratch buffer for one piece of the line at a time. Each piece is appended to s before the
    // next one overwrites b, so b needs room for the longest piece only.
    char b[2048];
    std::string s;
    // TERM is copied as exactly 8 bytes, which need not hold a terminating NUL. The ninth, zeroed
    // byte ends the string that %s reads.
    char term[9] = {0};
    std::memcpy(term, r.TERM, 8);
    auto ll = [](entity_id v) { return (long long)v; };
    std::snprintf(b, sizeof b, "%lld, %s, %lld %lld %lld %lld %lld, ", ll(r.EID), term, ll(r.GRID[0]),
                  ll(r.GRID[1]), ll(r.GRID[2]), ll(r.GRID[3]), ll(r.GRID[4]));
    s += b;
    // Formats one array of five values, or three such arrays when c is given, and appends the text
    // to s. The format must have as many %g as values passed: five when c is null, otherwise
    // fifteen.
    auto five = [&](const char* format, const double* a, const double* c, const double* d) {
        if (c == nullptr) {
            std::snprintf(b, sizeof b, format, a[0], a[1], a[2], a[3], a[4]);
        } else {
            std::snprintf(b, sizeof b, format, a[0], a[1], a[2], a[3], a[4], c[0], c[1], c[2], c[3],
                          c[4], d[0], d[1], d[2], d[3], d[4]);
        }
        s += b;
    };
    // This format starts with a space and ends with a bare comma. After the FID1 piece, which ends
    // in a comma and a space, X1 thus follows two spaces, while FID2 and DOMAIN_ID follow their
    // comma with no space at all.
    const char* fifteen = " %g %g %g %g %g, %g %g %g %g %g, %g %g %g %g %g,";
    five("%g %g %g %g %g, ", r.FID1, nullptr, nullptr);
    five(fifteen, r.X1, r.Y1, r.TXY1);
    five("%g %g %g %g %g, ", r.FID2, nullptr, nullptr);
    five(fifteen, r.X2, r.Y2, r.TXY2);
    std::snprintf(b, sizeof b, "%lld\n", ll(r.DOMAIN_ID));
    return s + b;
}

// Builds the expected report lines from the keys alone, through the same make_record values the
// fixtures use, so nothing is read back from a file. Keys keep the order given and repeat when
// repeated: {3, 4, 3} gives three lines.
template <class R>
std::string lines(entity_id domain, std::initializer_list<entity_id> keys) {
    std::string s;
    for (entity_id k : keys) s += expected_line(fixture::make_record<R>(k, domain));
    return s;
}

// The text ends with a space after "dataset" and has no newline. Tests that compare separate lines
// use it as it is, and those that compare the raw stream add the newline themselves.
std::string miss(entity_id id) {
    return "Cannot find record of id " + std::to_string(id) + " from dataset ";
}

// Form A, expected when there are too few arguments, names three kinds. It is compared byte for
// byte, so the space before the first newline and the spelling of each word count.
const char usage_a[] =
    "Usage: %s h5_file domain_id restype_type grid_id_string \n"
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX and "
    "ELEMENTAL/STRESS/QUAD_CN\n"
    "  grid_id_string can be specified as \"1:4 3 6\", means ids from 1 to 4 and 3 and 6\n";
// Form B, expected when there are enough arguments but no kind matches. It differs from form A
// only in the list of kinds, which adds QUAD4.
const char usage_b[] =
    "Usage: %s h5_file domain_id restype_type grid_id_string \n"
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX, "
    "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4\n"
    "  grid_id_string can be specified as \"1:4 3 6\", means ids from 1 to 4 and 3 and 6\n";

// The form must contain exactly one %s, which takes the program's path. The fixed text is under
// 300 characters, which leaves the path some 700 before snprintf would cut the result.
std::string usage(const char* form, const std::string& program) {
    char b[1024];
    std::snprintf(b, sizeof b, form, program.c_str());
    return b;
}

// Two duplicate keys with different contents, in a QUAD4 domain.
std::vector<quad4_stress_record> duplicate_rows() {
    // The keys are 1, 2, 2, 3, all in domain 1. Both rows of key 2 start out equal, so the FID1
    // values set below are what shows which of them a report printed.
    std::vector<quad4_stress_record> rows = {
        fixture::make_record<quad4_stress_record>(1, 1), fixture::make_record<quad4_stress_record>(2, 1),
        fixture::make_record<quad4_stress_record>(2, 1), fixture::make_record<quad4_stress_record>(3, 1)};
    rows[1].FID1 = 111;
    rows[2].FID1 = 222;
    return rows;
}

// The fixture files are written once for the suite and shared by its tests, which only run the
// tool on them. A test that changed a file would affect the tests that run after it.
class EndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        sample = dir->file("sample.h5");
        odd = dir->file("odd.h5");
        not_hdf5 = dir->file("not.h5");
        {
            file_handle f = fixture::create_file(sample);
            // Each triple is a domain, its first key and its number of rows. Each kind thus gets
            // 30 rows, with keys 1 to 10 repeated in domains 1, 2 and 3, so a hit from the wrong
            // domain shows in the values or the domain column.
            for (const result_kind_info& kind : result_kinds)
                ASSERT_EQ(fixture::write_result(f.get(), kind.canonical_name, *kind.layout,
                                                {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}),
                          0);
        }
        {
            // The handle's lifetime ends with this block, before any test starts the tool on the
            // file.
            file_handle f = fixture::create_file(odd);
            hid_t h = f.get();
            // 30 displacement rows (domains 1 to 3 of 10 rows), with an index
            // of odd row ranges.
            ASSERT_EQ(fixture::write_result(h, "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout,
                                            {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}, fixture::storage::contiguous,
                                            false),
                      0);
            // Each entry is a domain, a zero-based row offset and a row count. The report prints
            // offset + 1 and offset + count, so {5, 20, 100} reads "21 120" although only rows 21
            // to 30 exist, and {7, -5, 3} reads "-4 -2". Offset 30 equals the number of rows and
            // 31 lies beyond it, two cases the tool treats differently.
            const std::vector<index_record> index = {{1, 0, 10},  {4, 0, 0},   {5, 20, 100},
                                                     {6, 30, 5},  {7, -5, 3},  {8, 0, -2},
                                                     {9, 31, 1}};
            ASSERT_EQ(fixture::write_index(h, "NODAL/DISPLACEMENT", index.data(), index.size()), 0);
            // An index without its result dataset, a result without its index.
            const index_record one = {1, 0, 1};
            ASSERT_EQ(fixture::write_index(h, "NODAL/DISPLACEMENT_CPLX", &one, 1), 0);
            ASSERT_EQ(fixture::write_result(h, "ELEMENTAL/STRESS/QUAD_CN",
                                            record_traits<quad_cn_stress_record>::layout, {{1, 1, 3}},
                                            fixture::storage::contiguous, false),
                      0);
            std::vector<quad4_stress_record> dups = duplicate_rows();
            // The rows are written as they stand, duplicate key included. The index entry below
            // then makes all four of them domain 1.
            ASSERT_EQ(fixture::write_records(h, fixture::result_path("ELEMENTAL/STRESS/QUAD4"), dups.data(),
                                             dups.size()),
                      0);
            const index_record quad4_index = {1, 0, 4};
            ASSERT_EQ(fixture::write_index(h, "ELEMENTAL/STRESS/QUAD4", &quad4_index, 1), 0);
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk before a test runs.
        std::ofstream(not_hdf5) << "this is not an HDF5 file\n";
    }
    static void TearDownTestSuite() { delete dir; }

    // Static because SetUpTestSuite runs without a fixture object, while gtest creates a new
    // object for each test. As a pointer, the directory is made when the suite starts and not
    // during static initialization.
    static temp_dir* dir;
    static std::string sample, odd, not_hdf5;
};

temp_dir* EndToEnd::dir = nullptr;
std::string EndToEnd::sample, EndToEnd::odd, EndToEnd::not_hdf5;

// One run of the tool with everything it must produce. The name is printed when a check fails,
// since all cases share one test.
struct e2e_case {
    const char* name;
    std::vector<std::string> args;  // "@sample", "@odd", "@not" stand for the fixture files
    std::string out;
    std::vector<std::string> err;   // the tool's own standard error lines
    int status;
};

TEST_F(EndToEnd, OutputStatusAndMessages) {
    const std::string disp_header = "ID, VALUES, DOMAIN\n";
    const std::string quad4_header = "EID, FID1, X1, Y1, XY1, FID2, X2, Y2, XY2, DOMAIN_ID\n";
    // Built by the same function as the rows in odd.h5, so the expected lines carry the same 111
    // and 222 in FID1.
    std::vector<quad4_stress_record> dups = duplicate_rows();
    // Row ranges count from 1 over the whole dataset: domain 2 follows ten rows of domain 1 and so
    // prints "11 20". Status 1 stands only where the file cannot be opened; a usage text, an
    // unknown domain, a missing dataset and a missed ID all end with 0. The row with domain 5 of
    // @odd expects lines of domain 3, because its offset of 20 points at the rows written for that
    // domain.
    const e2e_case cases[] = {
        {"displacement hits in written order",
         {"@sample", "2", "NODAL/DISPLACEMENT", "1:4 3 6"},
         "Row range of domain 2,  11 20\n" + disp_header +
             lines<displacement_record>(2, {1, 2, 3, 4, 3, 6}),
         {},
         0},
        {"complex displacement",
         {"@sample", "1", "NODAL/DISPLACEMENT_CPLX", "10 1"},
         "Row range of domain 1,  1 10\nID, VALUE_RE, VALUE_IM, DOMAIN\n" +
             lines<displacement_cplx_record>(1, {10, 1}),
         {},
         0},
        {"QUAD4 lines start with the space of the line before",
         {"@sample", "3", "ELEMENTAL/STRESS/QUAD4", "2:3"},
         "Row range of domain 3,  21 30\n" + quad4_header + lines<quad4_stress_record>(3, {2, 3}),
         {},
         0},
        {"QUAD_CN",
         {"@sample", "1", "ELEMENTAL/STRESS/QUAD_CN", "5"},
         "Row range of domain 1,  1 10\n"
         "EID, TERM, GRID, FID1, X1, Y1, TXY1, FID2, X2, Y2, TXY2, DOMAIN_ID\n" +
             lines<quad_cn_stress_record>(1, {5}),
         {},
         0},
        {"misses go to standard error, in order",
         {"@sample", "1", "NODAL/DISPLACEMENT", "0 5 11 -1 0:2 9:12"},
         "Row range of domain 1,  1 10\n" + disp_header +
             lines<displacement_record>(1, {5, 1, 2, 9, 10}),
         {miss(0), miss(11), miss(-1), miss(0), miss(11), miss(12)},
         0},
        {"empty ID list", {"@sample", "1", "NODAL/DISPLACEMENT", " "},
         "Row range of domain 1,  1 10\n" + disp_header, {}, 0},
        {"selector found anywhere; QUAD4_CN is QUAD4",
         {"@sample", "1", "/x/QUAD4_CN", "1"},
         "Row range of domain 1,  1 10\n" + quad4_header + lines<quad4_stress_record>(1, {1}),
         {},
         0},
        {"NODAL_DISPLACEMENT_CPLX picks the complex kind; a fifth argument is ignored",
         {"@sample", "3", "NODAL_DISPLACEMENT_CPLX", "4", "extra"},
         "Row range of domain 3,  21 30\nID, VALUE_RE, VALUE_IM, DOMAIN\n" +
             lines<displacement_cplx_record>(3, {4}),
         {},
         0},
        {"domain 12abc reads as 12", {"@sample", "12abc", "DISPLACEMENT", "1"}, "",
         {"No domain 12 found in the damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"}, 0},
        {"domain abc reads as 0", {"@sample", "abc", "DISPLACEMENT", "1"}, "",
         {"No domain 0 found in the damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"}, 0},
        {"domain beyond 32 bits saturates", {"@sample", "99999999999", "QUAD4", "1"}, "",
         {"No domain 2147483647 found in the damain index dataset "
          "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"},
         0},
        {"lower-case kind gives usage form B", {"@sample", "1", "displacement", "1"},
         usage(usage_b, RESQUERY_BINARY), {}, 0},
        {"too few arguments give usage form A", {"@sample", "1", "NODAL/DISPLACEMENT"},
         usage(usage_a, RESQUERY_BINARY), {}, 0},
        {"no arguments", {}, usage(usage_a, RESQUERY_BINARY), {}, 0},
        // --version is the version only as the one argument.
        {"--version with another argument", {"--version", "1"}, usage(usage_a, RESQUERY_BINARY), {}, 0},
        {"-V", {"-V"}, usage(usage_a, RESQUERY_BINARY), {}, 0},
        {"--version as the file of a query", {"--version", "1", "DISPLACEMENT", "1"}, "",
         {"Cannot open hdf5 file --version"}, 1},
        {"missing file", {"@dir/none.h5", "1", "DISPLACEMENT", "1"}, "",
         {"Cannot open hdf5 file @dir/none.h5"}, 1},
        {"not an HDF5 file", {"@not", "1", "DISPLACEMENT", "1"}, "", {"Cannot open hdf5 file @not"}, 1},
        {"missing file with an unknown kind still fails on the file",
         {"@dir/none.h5", "1", "nothing", "1"}, "", {"Cannot open hdf5 file @dir/none.h5"}, 1},
        {"missing index", {"@odd", "1", "QUAD_CN", "1"}, "",
         {"No dataset with name /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN was found"}, 0},
        {"missing result dataset", {"@odd", "1", "DISPLACEMENT_CPLX", "1"}, "",
         {"No dataset with name /KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX was found"}, 0},
        {"zero row count prints nothing", {"@odd", "4", "DISPLACEMENT", "1"}, "", {}, 0},
        {"negative row count prints nothing", {"@odd", "8", "DISPLACEMENT", "1"}, "", {}, 0},
        {"range cut at the dataset's end", {"@odd", "5", "DISPLACEMENT", "10 11 1"},
         "Row range of domain 5,  21 120\n" + disp_header + lines<displacement_record>(3, {10, 1}),
         {miss(11)}, 0},
        {"offset equal to the extent reads nothing; every ID misses",
         {"@odd", "6", "DISPLACEMENT", "1 2"},
         "Row range of domain 6,  31 35\n" + disp_header, {miss(1), miss(2)}, 0},
        {"offset beyond the extent stops after the header", {"@odd", "9", "DISPLACEMENT", "1"},
         "Row range of domain 9,  32 32\n" + disp_header, {}, 0},
        {"negative offset stops after the header", {"@odd", "7", "DISPLACEMENT", "1"},
         "Row range of domain 7,  -4 -2\n" + disp_header, {}, 0},
        {"duplicate keys: the first in row order", {"@odd", "1", "QUAD4", "2 1:3"},
         "Row range of domain 1,  1 4\n" + quad4_header + expected_line(dups[1]) +
             expected_line(dups[0]) + expected_line(dups[1]) + expected_line(dups[3]),
         {}, 0},
    };
    // Replaces the first occurrence of each name anywhere in the string, so it serves whole
    // arguments and names inside a message. With "Cannot open hdf5 file @dir/none.h5" only "@dir"
    // is replaced and "/none.h5" stays.
    auto substitute = [&](std::string s) {
        const std::pair<std::string, std::string> names[] = {
            {"@sample", sample}, {"@odd", odd}, {"@not", not_hdf5}, {"@dir", dir->path}};
        for (const auto& n : names) {
            std::size_t at = s.find(n.first);
            // The check is needed because string::replace throws out_of_range when the position is
            // npos.
            if (at != std::string::npos) s.replace(at, n.first.size(), n.second);
        }
        return s;
    };
    for (const e2e_case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(substitute(a));
        std::vector<std::string> err;
        // The tool's messages repeat the path it was given, so the expected lines need the same
        // replacement as the arguments.
        for (const std::string& e : c.err) err.push_back(substitute(e));
        testing_support::run_result r = run_tool(args);
        // These are EXPECT checks, so a failing case is reported by name and the remaining cases
        // still run.
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(tool_lines(r.err), err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

TEST_F(EndToEnd, SharedOutputKeepsTheOrderOfTheIds) {
    // The last argument sends standard output and standard error to one stream, so r.out holds
    // both. Report lines held back in a buffer while a miss is written would appear too late here;
    // the table test captures the streams apart and cannot see that.
    testing_support::run_result r =
        run_tool({sample, "1", "NODAL/DISPLACEMENT", "1 99 2 0:1 11:12 3"}, true);
    EXPECT_EQ(r.out, "Row range of domain 1,  1 10\nID, VALUES, DOMAIN\n" +
                         lines<displacement_record>(1, {1}) + miss(99) + "\n" +
                         lines<displacement_record>(1, {2}) + miss(0) + "\n" +
                         lines<displacement_record>(1, {1}) + miss(11) + "\n" + miss(12) + "\n" +
                         lines<displacement_record>(1, {3}));
}

TEST_F(EndToEnd, LibraryDiagnosticsComeBeforeTheCannotOpenMessage) {
    testing_support::run_result r = run_tool({not_hdf5, "1", "DISPLACEMENT", "1"});
    EXPECT_EQ(r.status, 1);
    // The raw text is searched, not tool_lines, which leaves the library's diagnostics out.
    EXPECT_NE(r.err.find("HDF5-DIAG"), std::string::npos);
    EXPECT_LT(r.err.find("HDF5-DIAG"), r.err.find("Cannot open hdf5 file"));
}

// The version, the HDF5 release of the headers this build used and how the
// library is linked, and whether remote files are read; the man page's
// title carries the same version.
TEST(Version, WhatTheBuildIs) {
    testing_support::run_result r = run_tool({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = testing_support::split_lines(r.out);
    // This has to be an ASSERT, since lines[0] to lines[2] are indexed below.
    ASSERT_EQ(lines.size(), 3u) << r.out;

    std::ifstream page(std::string(RESQUERY_SOURCE_DIR) + "/docs/resquery.1");
    std::string title;
    std::getline(page, title);
    std::size_t at = title.find("\"resquery ");
    ASSERT_NE(at, std::string::npos) << title;
    // The match starts at the opening quote, so the text begins at at + 1 and runs up to the next
    // quote. With quotes at 10 and 25 it takes 25 - 10 - 1 = 14 characters from position 11. The
    // word resquery stays in, as the first output line has it too.
    std::string version = title.substr(at + 1, title.find('"', at + 1) - at - 1);
    EXPECT_EQ(lines[0], version);

    std::string hdf5 = "HDF5 " + std::to_string(H5_VERS_MAJOR) + "." + std::to_string(H5_VERS_MINOR) +
                       "." + std::to_string(H5_VERS_RELEASE) + ", linked ";
    // Only the prefix is compared here, because the word after "linked " depends on the build and
    // is checked on its own below.
    EXPECT_EQ(lines[1].compare(0, hdf5.size(), hdf5), 0) << lines[1];
    std::string linked = lines[1].substr(hdf5.size());
    EXPECT_TRUE(linked == "statically" || linked == "dynamically") << lines[1];
#ifdef RESQUERY_HAVE_CURL
    EXPECT_EQ(lines[2], "remote files (http://, https://, s3://): readable");
#else
    EXPECT_EQ(lines[2], "remote files (http://, https://, s3://): not readable, built without libcurl");
#endif

    // A version that cannot be written is a failed write, as for a report.
    testing_support::stream_target full, err;
    // On Linux each write to /dev/full fails with "No space left on device". The default target
    // for standard error still captures the message, and status 2 sets a failed write apart from
    // the 1 of a file that cannot be opened.
    full.path = "/dev/full";
    testing_support::run_result failed = testing_support::run_redirected({"--version"}, full, err);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "Cannot write the report: No space left on device\n");
}

TEST(SelectResultKind, TriesTheSubstringsInOrder) {
    struct kind_case {
        const char* text;
        const char* canonical;
    };
    // The rows fix the order of the tests. DISPLACEMENT_CPLX must come before DISPLACEMENT, which
    // it contains. "QUAD4 DISPLACEMENT" puts DISPLACEMENT before QUAD4, and "QUAD_CN QUAD4" puts
    // QUAD_CN before QUAD4. "QUAD4_CN" does not contain QUAD_CN, so it falls to QUAD4. Matching is
    // case-sensitive, and a null canonical name means no kind is chosen.
    const kind_case cases[] = {
        {"DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX"},
        {"NODAL/DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX"},
        {"/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX"},
        {"NODAL_DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX"},
        {"DISPLACEMENT", "NODAL/DISPLACEMENT"},
        {"xDISPLACEMENTx", "NODAL/DISPLACEMENT"},
        {"QUAD_CN QUAD4", "ELEMENTAL/STRESS/QUAD_CN"},
        {"QUAD4_CN", "ELEMENTAL/STRESS/QUAD4"},
        {"QUAD4 DISPLACEMENT", "NODAL/DISPLACEMENT"},
        {"displacement", nullptr},
        {"", nullptr},
    };
    for (const kind_case& c : cases) {
        const result_kind_info* choice = select_result_kind(c.text);
        if (c.canonical == nullptr) {
            EXPECT_EQ(choice, nullptr) << c.text;
        } else {
            // ASSERT leaves the test on a null choice, before the next line dereferences it.
            ASSERT_NE(choice, nullptr) << c.text;
            EXPECT_STREQ(choice->canonical_name, c.canonical);
        }
    }
}

}  // namespace

namespace {

TEST_F(EndToEnd, LongRangesOfMissesAcrossDigitCountsAndSigns) {
    struct range_case {
        entity_id first, last;
    };
    // The ranges cross changes in the number of digits (-1000, -100, 100, 1000, 100000), the sign,
    // and both ends of the 32-bit range. Only -12:25 meets stored keys: of its 38 IDs, 1 to 10 are
    // hits and 28 are misses.
    const range_case cases[] = {{-1005, -95}, {-12, 25}, {95, 1005}, {99990, 100011},
                                {2147483600, 2147483647}, {-2147483648LL, -2147483600}};
    for (const range_case& c : cases) {
        std::string ids = std::to_string(c.first) + ":" + std::to_string(c.last);
        testing_support::run_result r = run_tool({sample, "2", "NODAL/DISPLACEMENT", ids});
        std::string expected_err, expected_out = "Row range of domain 2,  11 20\nID, VALUES, DOMAIN\n";
        // The loop ends for a last ID of 2147483647 only because id can go one past it, so
        // entity_id has to be wider than 32 bits.
        for (entity_id id = c.first; id <= c.last; ++id) {
            if (id >= 1 && id <= 10)
                expected_out += lines<displacement_record>(2, {id});
            else
                expected_err += miss(id) + "\n";
        }
        EXPECT_EQ(r.out, expected_out) << ids;
        // The whole stream is compared, not just the tool's own lines, so an extra line or a
        // missing newline fails too.
        EXPECT_EQ(r.err, expected_err) << ids;
    }
}

}  // namespace
