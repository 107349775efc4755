// resquery-info over results of kinds read from the file's own record
// types: listed with their fields, checked, searched, and one that cannot be
// read named with its reason; the four kinds' reports as they always were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_writer.h"
#include "json_reader.h"
#include "test_support.h"

using fixture::invented_kind;
using fixture::storage;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::split_lines;
using testing_support::temp_dir;

namespace {

// Runs the resquery-info program with the given arguments and hands back its exit status, standard
// output and standard error, which are all that the tests judge by. The tests see no internals of
// the program, so a change in its wording shows up here as a failed comparison.
run_result info(const std::vector<std::string>& args) {
    return run_program(RESQUERY_INFO_BINARY, args);
}

// The one wording expected for ELEMENTAL/HISTORY wherever it is refused: after "refused: " in the
// summary, after "not checked: " in the check, in the JSON "reason", and alone on standard error
// when that result is asked for by name. It names the path and the field E of the second entry of
// kinds(), so the two must change together.
const char history_reason[] =
    "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/HISTORY: field \"E\" is variable-length";

// The results of the file beside its displacements, in the order of their
// paths, as the reports list them.
const std::vector<invented_kind>& kinds() {
    // Each domain is written as its ID, its first key and its number of rows, with keys rising by
    // one: {2, 5, 2} gives domain 2 the keys 5 and 6. The tests lean on the order and the numbers
    // here: entry i is expected at place 4 + i of the reports, after the four kinds, and the row
    // counts and found rows are worked out from these triples.
    static const std::vector<invented_kind> k = {
        // Big-endian, with a text and an array of two dimensions.
        {"ELEMENTAL/FORCE/BAR", "EID:>i8 TAG:s4 F:>f8[2,3] DOMAIN_ID:>i8", storage::contiguous, 0,
         {{1, 1, 3}, {2, 5, 2}}, nullptr},
        // Cannot be read: a variable-length field.
        {"ELEMENTAL/HISTORY", "EID:i8 E:vf8", storage::contiguous, 0, {{1, 1, 3}}, nullptr},
        // gzip chunks of 4 rows, several to a domain.
        {"ELEMENTAL/STRAIN/HEXA", "EID:u4 E:f4[6]", storage::chunked_deflate, 4,
         {{1, 1, 5}, {2, 3, 4}}, nullptr},
        // A load case in its subgroup.
        {"ELEMENTAL/STRAIN/SUBCASE_2/QUAD4", "EID:i8 EXX:f8 DOMAIN_ID:i8", storage::contiguous, 0,
         {{1, 3, 3}, {2, 5, 2}}, nullptr},
        // int32 keys, float32 values.
        {"NODAL/VELOCITY", "ID:i4 VX:f4 VY:f4", storage::contiguous, 0, {{1, 1, 3}, {2, 10, 2}},
         nullptr},
    };
    // The list is built on the first call and shared by all tests, so references to its entries
    // stay good while a test runs.
    return k;
}

// Both domains hold the keys 1 to 3, so a file has 6 displacement rows and the same IDs occur in
// each domain. The layout is that of NODAL/DISPLACEMENT whatever name is passed, which lets the
// same data be written under a subgroup. Returns 0 on success.
int write_displacements(hid_t file, const char* name) {
    return fixture::write_result(file, name, *fixture::layout_for("NODAL/DISPLACEMENT"),
                                 {{1, 1, 3}, {2, 1, 3}});
}

// Displacements, with a load case of them in a subgroup when asked, and
// `others`.
void write_file(const std::string& path, bool load_case, const std::vector<invented_kind>& others) {
    // The ASSERT macros return from this function alone, and need it to be void. A caller must
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or its test would run on with a file
    // half written.
    resquery::file_handle file = fixture::create_file(path);
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(write_displacements(file.get(), "NODAL/DISPLACEMENT"), 0);
    if (load_case) {
        ASSERT_EQ(write_displacements(file.get(), "NODAL/LC2/DISPLACEMENT"), 0);
    }
    for (const invented_kind& k : others) ASSERT_EQ(fixture::write_invented_kind(file.get(), k), 0);
}

// The lines of the summary that head a kind's section.
std::vector<std::string> section_heads(const std::string& summary) {
    std::vector<std::string> heads;
    std::vector<std::string> lines = split_lines(summary);
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i - 1].empty()) heads.push_back(lines[i]);
    return heads;
}

// Compares the summaries of two files, one with every result and one with displacements only, to
// show that the further results are added after the four kinds' sections and change nothing within
// them.
TEST(InfoKinds, SummaryListsEveryResultAfterTheFourKinds) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5"), four = dir.file("four.h5");
    ASSERT_NO_FATAL_FAILURE(write_file(h5, true, kinds()));
    ASSERT_NO_FATAL_FAILURE(write_file(four, false, {}));
    run_result r = info({h5});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The load case of displacements is listed among the others, in the
    // order of its path.
    EXPECT_EQ(section_heads(r.out),
              (std::vector<std::string>{"NODAL/DISPLACEMENT_CPLX (cplx)", "NODAL/DISPLACEMENT (displacement)",
                                        "ELEMENTAL/STRESS/QUAD_CN (quad_cn)", "ELEMENTAL/STRESS/QUAD4 (quad4)",
                                        "ELEMENTAL/FORCE/BAR", "ELEMENTAL/HISTORY", "ELEMENTAL/STRAIN/HEXA",
                                        "ELEMENTAL/STRAIN/SUBCASE_2/QUAD4", "NODAL/LC2/DISPLACEMENT",
                                        "NODAL/VELOCITY"}));
    // The four kinds' sections are those of the file without the others.
    run_result alone = info({four});
    ASSERT_EQ(alone.status, 0);
    // Four sections even though only displacements were written: a kind that is absent from the
    // file still has its section.
    EXPECT_EQ(section_heads(alone.out).size(), 4u);
    // Everything from the first newline on, so the opening line of each summary stays out of the
    // comparison. The text keeps that newline at its front, and must be found in the other summary
    // starting at its own first newline.
    const std::string four_part = alone.out.substr(alone.out.find('\n'));
    EXPECT_EQ(r.out.compare(r.out.find('\n'), four_part.size(), four_part), 0) << r.out;

    // What is left once the opening line and the four kinds' part are cut off. Searching only here
    // keeps a match in the four kinds' sections from satisfying the checks below.
    const std::string others = r.out.substr(r.out.find('\n') + four_part.size());
    // One run of text over three sections, so their order and the blank lines between them are
    // checked too. BAR's big-endian fields are listed by plain type names, its 5 rows being 3 + 2.
    // HISTORY's index is accepted although its result is refused, yet its domains are given as "-"
    // and it has no line of fields. HEXA has no DOMAIN_ID and so no such field is listed.
    EXPECT_NE(others.find("\nELEMENTAL/FORCE/BAR\n"
                          "  result:    /KORVELD/RESULT/ELEMENTAL/FORCE/BAR\n"
                          "    rows:      5\n"
                          "    storage:   contiguous\n"
                          "    layout:    accepted\n"
                          "    fields:    EID int64, TAG string(4), F float64[2,3], DOMAIN_ID int64\n"
                          "  index:     /INDEX/KORVELD/RESULT/ELEMENTAL/FORCE/BAR\n"
                          "    rows:      2\n"
                          "    storage:   contiguous\n"
                          "    layout:    accepted\n"
                          "  domains:   2, IDs 1 to 2\n"
                          "\n"
                          "ELEMENTAL/HISTORY\n"
                          "  result:    /KORVELD/RESULT/ELEMENTAL/HISTORY\n"
                          "    rows:      3\n"
                          "    storage:   contiguous\n"
                          "    layout:    refused: " +
                          std::string(history_reason) +
                          "\n"
                          "  index:     /INDEX/KORVELD/RESULT/ELEMENTAL/HISTORY\n"
                          "    rows:      1\n"
                          "    storage:   contiguous\n"
                          "    layout:    accepted\n"
                          "  domains:   -\n"
                          "\n"
                          "ELEMENTAL/STRAIN/HEXA\n"
                          "  result:    /KORVELD/RESULT/ELEMENTAL/STRAIN/HEXA\n"
                          "    rows:      9\n"
                          "    storage:   chunked, 4 rows per chunk, filters: deflate\n"
                          "    layout:    accepted\n"
                          "    fields:    EID uint32, E float32[6]\n"),
              std::string::npos)
        << others;
    EXPECT_NE(others.find("    fields:    ID int32, VX float32, VY float32\n"), std::string::npos);
    EXPECT_NE(others.find("    fields:    EID int64, EXX float64, DOMAIN_ID int64\n"), std::string::npos);
    // The load case has the fields of the displacements but none of their short name in its head.
    // Its 6 rows are its own, 3 for each of 2 domains, and its index is looked for under the same
    // subgroup.
    EXPECT_NE(others.find("\nNODAL/LC2/DISPLACEMENT\n"
                          "  result:    /KORVELD/RESULT/NODAL/LC2/DISPLACEMENT\n"
                          "    rows:      6\n"
                          "    storage:   contiguous\n"
                          "    layout:    accepted\n"
                          "    fields:    ID int64, VALUES float64[6], DOMAIN_ID int64\n"
                          "  index:     /INDEX/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT\n"
                          "    rows:      2\n"
                          "    storage:   contiguous\n"
                          "    layout:    accepted\n"
                          "  domains:   2, IDs 1 to 2\n"),
              std::string::npos)
        << others;
}

TEST(InfoKinds, JsonGivesTheSame) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    // Written without the load case of displacements: it would come before NODAL/VELOCITY in path
    // order and push that entry from place 8 to 9, breaking the match of listed[4 + i] with
    // kinds()[i].
    ASSERT_NO_FATAL_FAILURE(write_file(h5, false, kinds()));
    run_result r = info({"--json", h5});
    ASSERT_EQ(r.status, 0) << r.err;
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(r.out, doc)) << r.out;
    const std::vector<json_reader::value>& listed = doc["kinds"].items;
    // Must hold before the fixed places 4 to 8 are used below.
    ASSERT_EQ(listed.size(), 4 + kinds().size());
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        const json_reader::value& k = listed[4 + i];
        SCOPED_TRACE(kinds()[i].name);
        EXPECT_EQ(k["name"].text, kinds()[i].name);
        EXPECT_EQ(k["short_name"].kind, json_reader::value::null);
        EXPECT_EQ(k["result"]["path"].text, std::string("/KORVELD/RESULT/") + kinds()[i].name);
        // True for HISTORY as well: the index is judged apart from the result, whose own
        // "accepted" is checked as false further down.
        EXPECT_EQ(k["index"]["accepted"].b, true);
    }
    // The four kinds' entries have no fields.
    EXPECT_EQ(listed[1]["fields"].kind, json_reader::value::null);
    EXPECT_EQ(listed[1]["name"].text, "NODAL/DISPLACEMENT");

    const json_reader::value& bar = listed[4];
    ASSERT_EQ(bar["fields"].items.size(), 4u);
    const char* names[] = {"EID", "TAG", "F", "DOMAIN_ID"};
    const char* types[] = {"int64", "string(4)", "float64", "int64"};
    for (std::size_t f = 0; f < 4; ++f) {
        EXPECT_EQ(bar["fields"].items[f]["name"].text, names[f]);
        EXPECT_EQ(bar["fields"].items[f]["type"].text, types[f]);
        // Only F, the third field, is an array, of 2 by 3. A plain number has an empty list of
        // dimensions, and so has TAG, whose length of 4 is part of its type "string(4)" instead.
        EXPECT_EQ(bar["fields"].items[f]["dims"].items.size(), f == 2 ? 2u : 0u);
    }
    EXPECT_EQ(bar["fields"].items[2]["dims"].items[1].integer(), 3);
    EXPECT_EQ(bar["result"]["rows"].integer(), 5);
    EXPECT_EQ(bar["domains"]["count"].integer(), 2);

    const json_reader::value& history = listed[5];
    // For a refused result the fields and the domains are null rather than empty lists, so a
    // reader can tell "not known" from "none".
    EXPECT_EQ(history["fields"].kind, json_reader::value::null);
    EXPECT_EQ(history["result"]["accepted"].b, false);
    EXPECT_EQ(history["result"]["reason"].text, history_reason);
    EXPECT_EQ(history["domains"].kind, json_reader::value::null);

    const json_reader::value& hexa = listed[6];
    EXPECT_EQ(hexa["result"]["storage"]["layout"].text, "chunked");
    EXPECT_EQ(hexa["result"]["storage"]["chunk_rows"].integer(), 4);
    ASSERT_EQ(hexa["result"]["storage"]["filters"].items.size(), 1u);
    EXPECT_EQ(hexa["result"]["storage"]["filters"].items[0].text, "deflate");
    // Place 8 is NODAL/VELOCITY and its second field is VX, stored as a 4-byte float.
    EXPECT_EQ(listed[8]["fields"].items[1]["type"].text, "float32");
}

// The whole file's check reads every result it can; one it cannot read is
// named with its reason and makes the status 4, damage found makes it 3.
TEST(InfoKinds, CheckReadsEveryResult) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    ASSERT_NO_FATAL_FAILURE(write_file(h5, false, kinds()));
    // Used as a format string, with its single %s filled by history_reason; any other percent sign
    // added to the text would have to be doubled. The row counts are sums over the domains in
    // kinds(), such as 5 + 4 = 9 for HEXA.
    const char text[] =
        "NODAL/DISPLACEMENT_CPLX: not in the file\n"
        "NODAL/DISPLACEMENT: 2 domains, 6 rows, no problems\n"
        "ELEMENTAL/STRESS/QUAD_CN: not in the file\n"
        "ELEMENTAL/STRESS/QUAD4: not in the file\n"
        "ELEMENTAL/FORCE/BAR: 2 domains, 5 rows, no problems\n"
        "ELEMENTAL/HISTORY: not checked: %s\n"
        "ELEMENTAL/STRAIN/HEXA: 2 domains, 9 rows, no problems\n"
        "ELEMENTAL/STRAIN/SUBCASE_2/QUAD4: 2 domains, 5 rows, no problems\n"
        "NODAL/VELOCITY: 2 domains, 5 rows, no problems\n"
        "total: no problems\n";
    char expected[2048];
    std::snprintf(expected, sizeof expected, text, history_reason);
    run_result r = info({"--check", h5});
    // Status 4 goes with "total: no problems": a result left unchecked is not counted as a
    // problem, but still keeps the status from being 0. Its reason stands in the report itself, so
    // standard error stays empty.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");

    run_result json = info({"--check", "--json", h5});
    EXPECT_EQ(json.status, 4);
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
    // The count agrees with the text report: HISTORY, though unchecked, adds nothing to it.
    EXPECT_EQ(doc["problem_count"].integer(), 0);
    const std::vector<json_reader::value>& listed = doc["kinds"].items;
    ASSERT_EQ(listed.size(), 9u);
    EXPECT_EQ(listed[5]["name"].text, "ELEMENTAL/HISTORY");
    EXPECT_EQ(listed[5]["checked"].b, false);
    EXPECT_EQ(listed[5]["reason"].text, history_reason);
    EXPECT_EQ(listed[6]["reason"].kind, json_reader::value::null);
    EXPECT_EQ(listed[6]["rows_read"].integer(), 9);
    EXPECT_EQ(listed[1]["reason"].kind, json_reader::value::null);  // none for the four kinds

    // Each readable one alone, by its path, as in the whole file's check.
    for (std::size_t i = 0; i < kinds().size(); ++i) {
        const invented_kind& k = kinds()[i];
        // Asked for alone, this one gives no report to compare, only an error;
        // FindAndDomainsOfOtherKinds covers that.
        if (std::string(k.name) == "ELEMENTAL/HISTORY") continue;
        SCOPED_TRACE(k.name);
        run_result one = info({"--check", h5, k.name});
        EXPECT_EQ(one.status, 0) << one.out;
        EXPECT_EQ(one.out, split_lines(r.out)[4 + i] + "\ntotal: no problems\n");
        run_result one_json = info({"--json", "--check", h5, k.name});
        json_reader::value alone;
        ASSERT_TRUE(json_reader::parse(one_json.out, alone)) << one_json.out;
        ASSERT_EQ(alone["kinds"].items.size(), 1u);
        EXPECT_EQ(alone["kinds"].items[0]["name"].text, k.name);
        EXPECT_EQ(alone["kinds"].items[0]["short_name"].kind, json_reader::value::null);
        EXPECT_EQ(alone["kinds"].items[0]["rows_read"].integer(),
                  listed[4 + i]["rows_read"].integer());
    }
}

// Damage in a kind read from the file, seen as in the four kinds: keys
// that descend or repeat, a DOMAIN_ID that is not the domain's; an unsigned
// key above the IDs' range, refused. Damage decides the status even beside
// a result that cannot be read.
TEST(InfoKinds, CheckFindsDamageInOtherKinds) {
    temp_dir dir;
    const std::string h5 = dir.file("damaged.h5");
    // Domain 2's rows, keys 3, 2, 1, claimed by domain 1's entry.
    const invented_kind velocity = {"NODAL/VELOCITY", "ID:i4 VX:f4 DOMAIN_ID:i2", storage::contiguous,
                                    0, {{1, 1, 3}, {2, 3, 3, -1}}, ""};
    // In path order, as the report lists them. NODAL/BEAM's second domain starts at key -1, which
    // in the unsigned 8-byte EID becomes 2^64 - 1 = 18446744073709551615, too large for a signed
    // 64-bit ID.
    const std::vector<invented_kind> damaged = {
        kinds()[1],  // cannot be read
        {"NODAL/BEAM", "EID:u8 E:f8", storage::contiguous, 0, {{1, 1, 2}, {2, -1, 1}}, nullptr},
        velocity,
    };
    ASSERT_NO_FATAL_FAILURE(write_file(h5, false, damaged));
    {
        // The handle lives only in this block, so it is gone before the program opens the same
        // file below.
        resquery::file_handle file(H5Fopen(h5.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        // A single index entry giving domain 1 all 6 rows from row 0, in place of the two written
        // with the data. The rows are untouched: their keys now read 1, 2, 3, 3, 2, 1 within one
        // domain, and the last three still carry DOMAIN_ID 2.
        const resquery::index_record whole = {1, 0, 6};
        ASSERT_EQ(fixture::write_index(file.get(), velocity.name, &whole, 1), 0);
    }
    const std::string beam_refused =
        "Cannot read dataset /KORVELD/RESULT/NODAL/BEAM: its key \"EID\" holds "
        "18446744073709551615, above the signed 64-bit range of IDs";
    run_result r = info({"--check", h5});
    // HISTORY alone would make the status 4, but the damage found in the others takes precedence
    // with 3.
    EXPECT_EQ(r.status, 3) << r.out;
    // Each sort of problem counts once per domain, however often it occurs. In VELOCITY the keys
    // descend at rows 5 and 6, key 3 repeats at row 4, and rows 4 to 6 have the wrong DOMAIN_ID: 3
    // problems, and with BEAM's refusal 4 in total. The reports number rows from 1.
    EXPECT_NE(r.out.find("NODAL/BEAM: 2 domains, 3 rows, 1 problem\n  domain 2: refused: " +
                         beam_refused + "\n"
                         "NODAL/VELOCITY: 1 domain, 6 rows, 3 problems\n"
                         "  domain 1: keys_not_ascending: key 2 at row 5 follows key 3, 2 times in "
                         "all: the query may miss IDs that are there\n"
                         "  domain 1: duplicate_keys: key 3 repeated at row 4\n"
                         "  domain 1: domain_field: row 4 has DOMAIN_ID 2, 3 times in all\n"
                         "total: 4 problems\n"),
              std::string::npos)
        << r.out;
    // A question of it names the reason.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{h5, "NODAL/BEAM"},
          std::vector<std::string>{"--find", "1", h5, "NODAL/BEAM"}}) {
        // Unlike the check, which reports the bad key as damage in domain 2 and goes on, these
        // questions fail as a whole. Even ID 1, which lies in the readable domain 1, gets no
        // partial answer, only status 4 and the reason.
        run_result q = info(args);
        EXPECT_EQ(q.status, 4);
        EXPECT_EQ(q.out, "");
        EXPECT_EQ(q.err, beam_refused + "\n");
    }
}

TEST(InfoKinds, FindAndDomainsOfOtherKinds) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    ASSERT_NO_FATAL_FAILURE(write_file(h5, false, kinds()));
    struct find_case {
        const char* kind;
        const char* ids;
        const char* text;
    };
    // A kind can be named with or without "/KORVELD/RESULT/", and IDs given as a list or as a
    // range with both ends included. Rows count from 1 through the whole dataset: key 5 of HEXA is
    // row 5 in domain 1, and, as the third key of domain 2, row 5 + 3 = 8. An ID found nowhere
    // gets one line of dashes and leaves the status 0. The answers follow the order asked, so 11
    // comes before -1.
    const find_case cases[] = {
        {"ELEMENTAL/STRAIN/HEXA", "1 5 7",
         "ID  DOMAIN  ROW\n 1       1    1\n 5       1    5\n 5       2    8\n 7       -    -\n"},
        {"/KORVELD/RESULT/ELEMENTAL/FORCE/BAR", "3:5",
         "ID  DOMAIN  ROW\n 3       1    3\n 4       -    -\n 5       2    4\n"},
        {"ELEMENTAL/STRAIN/SUBCASE_2/QUAD4", "5", "ID  DOMAIN  ROW\n 5       1    3\n 5       2    4\n"},
        {"NODAL/VELOCITY", "11 -1", "ID  DOMAIN  ROW\n11       2    5\n-1       -    -\n"},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.kind);
        run_result r = info({"--find", c.ids, h5, c.kind});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text);
        EXPECT_EQ(r.err, "");
    }
    run_result json = info({"--json", "--find", "5", h5, "ELEMENTAL/STRAIN/HEXA"});
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
    EXPECT_EQ(doc["kind"].text, "ELEMENTAL/STRAIN/HEXA");
    ASSERT_EQ(doc["ids"].items[0]["hits"].items.size(), 2u);
    // The second hit is the one in domain 2, with the same row number as in the text answer.
    EXPECT_EQ(doc["ids"].items[0]["hits"].items[1]["row"].integer(), 8);

    run_result domains = info({h5, "NODAL/VELOCITY"});
    EXPECT_EQ(domains.status, 0);
    // Domain 2 begins at row 4, after the 3 rows of domain 1, and its keys 10 and 11 come from {2,
    // 10, 2}.
    EXPECT_EQ(domains.out,
              "DOMAIN  FIRST_ROW  LAST_ROW  ROWS  FIRST_KEY  LAST_KEY\n"
              "     1          1         3     3          1         3\n"
              "     2          4         5     2         10        11\n");

    // The one that cannot be read: its reason, for every question of it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{h5, "ELEMENTAL/HISTORY"},
          std::vector<std::string>{"--find", "1", h5, "ELEMENTAL/HISTORY"},
          std::vector<std::string>{"--check", h5, "ELEMENTAL/HISTORY"},
          std::vector<std::string>{"--json", "--check", h5, "ELEMENTAL/HISTORY"}}) {
        run_result r = info(args);
        // Asked for by name, an unreadable result is an error even under --check, where the whole
        // file's check would report it and go on. With --json too the reason is plain text on
        // standard error and standard output stays empty.
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(history_reason) + "\n");
    }
}

}  // namespace
