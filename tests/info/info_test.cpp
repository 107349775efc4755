// resquery-info run as a program on fixture files: the summary, the domain
// list, --find and --check, in text and JSON, and its command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "info/info.h"
#include "info/report.h"
#include "json_reader.h"
#include "records/result_kinds.h"
#include "selection_cases.h"
#include "test_support.h"

using namespace resquery;
using fixture::domain_rows;
using fixture::storage;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;

namespace {

// The canonical name of the kind that these tests use by default. The fixture helpers look its
// record layout up by this name, and it also serves as a KIND argument to the program.
const char displacement[] = "NODAL/DISPLACEMENT";

run_result info(const std::vector<std::string>& args) {
    return run_program(RESQUERY_INFO_BINARY, args);
}

using writer = std::function<int(hid_t)>;

// The file handle is local to this helper, so it has gone out of scope before a test runs the
// program or opens the path again. A failed ASSERT ends only this helper, not the calling test,
// and is still recorded as a failure of that test.
void write_file(const std::string& path, const writer& write) {
    file_handle file = fixture::create_file(path);
    ASSERT_TRUE(file.valid()) << path;
    ASSERT_EQ(write(file.get()), 0) << path;
}

// The layout pointer is dereferenced unchecked, so `name` must be one that layout_for knows. Pass
// with_index as false when the test writes an index of its own at the same path, or none at all.
int result_of(hid_t f, const char* name, const std::vector<domain_rows>& domains,
              bool with_index = true) {
    return fixture::write_result(f, name, *fixture::layout_for(name), domains, storage::contiguous,
                                 with_index);
}

// Displacements and their index at /KORVELD/RESULT/`name` and
// /INDEX/KORVELD/RESULT/`name`, wherever that is.
int displacements_at(hid_t f, const std::string& name, const std::vector<domain_rows>& domains) {
    // The layout is looked up by the kind's name and not by `name`, because a path such as
    // NODAL/LC1/DISPLACEMENT is not the name of a kind.
    return fixture::write_result(f, name, *fixture::layout_for(displacement), domains);
}

// Writes the entries just as they are given, without comparing them to the rows in the result
// dataset. That lets a test store an index that contradicts its data.
int index_of(hid_t f, const char* name, const std::vector<index_record>& rows) {
    return fixture::write_index(f, name, rows.data(), rows.size());
}

// Three domains of three rows, keys 1 to 3 in each: rows 1-3, 4-6, 7-9.
const std::vector<domain_rows> three = {{1, 1, 3}, {2, 1, 3}, {3, 1, 3}};

// Rows as `three` writes them, with the index given.
writer with_index(std::vector<index_record> rows) {
    // The rows are captured by value because the returned writer runs after this function has
    // ended. An entry is domain, first row counted from zero, row count: {2, 3, 3} is domain 2 in
    // the rows that the reports call 4 to 6. The rows themselves stay those of `three`, so an
    // entry that departs from them creates the problem under test.
    return [rows](hid_t f) {
        if (result_of(f, displacement, three, false) != 0) return -1;
        return index_of(f, displacement, rows);
    };
}

// A dataset of 56-byte records (seven integers) where displacements belong.
int refused_result(hid_t f, const char* name) {
    // Seven 8-byte integers at offsets 0, 8 and so on up to 48 fill the 56 bytes. The refusal
    // rests on that size: a displacement record has 64 bytes and a QUAD4 stress record 80, so the
    // dataset is wrong for both kinds it is written as.
    type_handle type(H5Tcreate(H5T_COMPOUND, 56));
    for (int i = 0; i < 7; ++i)
        if (H5Tinsert(type.get(), ("F" + std::to_string(i)).c_str(), static_cast<std::size_t>(i) * 8,
                      H5T_NATIVE_INT64) < 0)
            return -1;
    // Three records of seven values each, all 1. The values do not matter, since the record size
    // alone is enough for the refusal.
    std::vector<long long> data(7 * 3, 1);
    hsize_t n = 3;
    return fixture::write_raw_dataset(f, fixture::result_path(name), type.get(), 1, &n, data.data());
}

// One fixture file and the report expected of it. The text does double duty: it is compared whole
// with the text output, and problem_lines takes it apart to get what the JSON must hold. The name
// is also the stem of the file's name.
struct check_case {
    const char* name;
    writer write;
    int status;
    const char* text;  // the whole report of `--check FILE displacement`
};

const char clean_text[] = "NODAL/DISPLACEMENT: 3 domains, 9 rows, no problems\ntotal: no problems\n";

// In a domain_rows entry the numbers are domain, first key, row count and key step: {2, 3, 3, -1}
// gives the keys 3, 2, 1 in rows 4 to 6, which fall twice, first at row 5. One wrong index entry
// can cause several findings. In "overlap", domain 1 claims rows 1 to 4, so row 4 is claimed
// twice, its key 1 follows key 3, and its DOMAIN_ID is 2: three problems.
std::vector<check_case> check_cases() {
    return {
        {"clean", [](hid_t f) { return result_of(f, displacement, three); }, 0, clean_text},
        {"keys_not_ascending",
         [](hid_t f) { return result_of(f, displacement, {{1, 1, 3}, {2, 3, 3, -1}, {3, 1, 3}}); }, 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 2: keys_not_ascending: key 2 at row 5 follows key 3, 2 times in all: the query may "
         "miss IDs that are there\n"
         "total: 1 problem\n"},
        {"duplicate_keys",
         [](hid_t f) { return result_of(f, displacement, {{1, 1, 3}, {2, 7, 3, 0}, {3, 1, 3}}); }, 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 2: duplicate_keys: key 7 repeated at row 5, 2 times in all\n"
         "total: 1 problem\n"},
        {"overlap", with_index({{1, 0, 4}, {2, 3, 3}, {3, 6, 3}}), 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 3 problems\n"
         "  domain 2: overlap: rows 4 to 4 are also claimed by domain 1\n"
         "  domain 1: keys_not_ascending: key 1 at row 4 follows key 3: the query may miss IDs that "
         "are there\n"
         "  domain 1: domain_field: row 4 has DOMAIN_ID 2\n"
         "total: 3 problems\n"},
        {"gap", with_index({{1, 0, 3}, {3, 6, 3}}), 3,
         "NODAL/DISPLACEMENT: 2 domains, 9 rows, 1 problem\n"
         "  domain 3: gap: rows 4 to 6, before this domain's rows, belong to no domain\n"
         "total: 1 problem\n"},
        {"gap_at_end", with_index({{1, 0, 3}, {2, 3, 3}}), 3,
         "NODAL/DISPLACEMENT: 2 domains, 9 rows, 1 problem\n"
         "  domain 2: gap: rows 7 to 9, after this domain's rows, belong to no domain\n"
         "total: 1 problem\n"},
        {"past_end", with_index({{1, 0, 3}, {2, 3, 3}, {3, 6, 5}}), 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 3: past_end: rows 7 to 11 reach past the end of the dataset's 9 rows\n"
         "total: 1 problem\n"},
        {"negative_count", with_index({{1, 0, 3}, {2, 3, 3}, {3, 6, -2}}), 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 2 problems\n"
         "  domain 3: negative_count: negative row count -2\n"
         "  domain 2: gap: rows 7 to 9, after this domain's rows, belong to no domain\n"
         "total: 2 problems\n"},
        {"negative_offset", with_index({{1, 0, 3}, {2, 3, 3}, {3, -1, 3}}), 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 2 problems\n"
         "  domain 3: negative_offset: negative first row -1\n"
         "  domain 2: gap: rows 7 to 9, after this domain's rows, belong to no domain\n"
         "total: 2 problems\n"},
        {"duplicate_domain",
         [](hid_t f) { return result_of(f, displacement, {{1, 1, 3}, {2, 1, 3}, {2, 11, 3}}); }, 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 2: duplicate_domain: index entry 3 repeats the domain of entry 2\n"
         "total: 1 problem\n"},
        {"index_order",
         [](hid_t f) { return result_of(f, displacement, {{1, 1, 3}, {3, 1, 3}, {2, 1, 3}}); }, 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 2: index_order: index entry 3 follows domain 3: the index is not in ascending "
         "DOMAIN_ID order, so the query's lookup may not find domains that are there\n"
         "total: 1 problem\n"},
        {"domain_field", with_index({{1, 0, 3}, {2, 3, 3}, {5, 6, 3}}), 3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 1 problem\n"
         "  domain 5: domain_field: row 7 has DOMAIN_ID 3, 3 times in all\n"
         "total: 1 problem\n"},
        {"index_missing", [](hid_t f) { return result_of(f, displacement, three, false); }, 3,
         "NODAL/DISPLACEMENT: not checked, 1 problem\n"
         "  index_missing: No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found\n"
         "total: 1 problem\n"},
        {"result_missing", [](hid_t f) { return index_of(f, displacement, {{1, 0, 3}}); }, 3,
         "NODAL/DISPLACEMENT: not checked, 1 problem\n"
         "  result_missing: No dataset with name /KORVELD/RESULT/NODAL/DISPLACEMENT was found\n"
         "total: 1 problem\n"},
        {"refused",
         [](hid_t f) {
             // A valid index entry goes in first, so that the record size of the result is the one
             // thing wrong and the report has a single problem.
             if (index_of(f, displacement, {{1, 0, 3}}) != 0) return -1;
             return refused_result(f, displacement);
         },
         3,
         "NODAL/DISPLACEMENT: not checked, 1 problem\n"
         "  refused: Cannot read dataset /KORVELD/RESULT/NODAL/DISPLACEMENT: its records are 56 "
         "bytes, expected 64 bytes of displacement_record\n"
         "total: 1 problem\n"},
        // Two load cases below the kind's group: the search finds both.
        {"several_datasets",
         [](hid_t f) {
             // The bitwise or runs both writes and is nonzero if either of them failed. The order
             // in which the two are written is not fixed by the language, and does not matter,
             // since the search goes by name.
             return displacements_at(f, "NODAL/LC1/DISPLACEMENT", three) |
                    displacements_at(f, "NODAL/LC2/DISPLACEMENT", three);
         },
         3,
         "NODAL/DISPLACEMENT: 3 domains, 9 rows, 2 problems\n"
         "  several_datasets: 2 datasets named DISPLACEMENT under /INDEX/KORVELD/RESULT/NODAL: "
         "/INDEX/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT, /INDEX/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT; "
         "the query reads /INDEX/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT\n"
         "  several_datasets: 2 datasets named DISPLACEMENT under /KORVELD/RESULT/NODAL: "
         "/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT, /KORVELD/RESULT/NODAL/LC2/DISPLACEMENT; the query "
         "reads /KORVELD/RESULT/NODAL/LC1/DISPLACEMENT\n"
         "total: 2 problems\n"},
    };
}

// The problem lines of a text report: domain (or -1), name, message.
struct problem_line {
    // The value -1 marks a line without a domain, which the JSON gives as null. It works as a
    // marker because no problem in these tables belongs to a domain with a negative ID.
    long long domain;
    std::string name, message;
};
// Problem lines are told from the kind and total lines by their indent of two spaces. For "
// domain 2: overlap: rows 4 to 4 are also claimed by domain 1" the result is domain 2, name
// "overlap", and the rest as the message. A problem of the whole kind or file has no "domain N: "
// part and keeps -1.
std::vector<problem_line> problem_lines(const std::string& text) {
    std::vector<problem_line> lines;
    for (const std::string& line : testing_support::split_lines(text)) {
        if (line.compare(0, 2, "  ") != 0) continue;
        std::string rest = line.substr(2);
        problem_line p{-1, "", ""};
        // The space after "domain" is part of the match, so that the problem name domain_field is
        // not taken for a domain number.
        if (rest.compare(0, 7, "domain ") == 0) {
            std::size_t colon = rest.find(": ");
            p.domain = std::stoll(rest.substr(7, colon - 7));
            rest = rest.substr(colon + 2);
        }
        // The split is at the first ": " only, because messages contain that pair themselves, as
        // in "key 1 at row 4 follows key 3: the query may miss IDs that are there".
        std::size_t colon = rest.find(": ");
        p.name = rest.substr(0, colon);
        p.message = rest.substr(colon + 2);
        lines.push_back(p);
    }
    return lines;
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at each position, and the
// loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace

// Each case is run twice, in text with the kind's short name and in JSON with its canonical name,
// so the two spellings must lead to the same kind. The exit status must be the same in both forms:
// 0 for the clean file, 3 for one with problems.
TEST(InfoCheck, EachProblemInTextAndJson) {
    temp_dir dir;
    for (const check_case& c : check_cases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".h5");
        write_file(path, c.write);

        run_result text = info({"--check", path, "displacement"});
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.out, c.text);
        EXPECT_EQ(text.err, "");

        run_result json = info({"--json", "--check", path, "NODAL/DISPLACEMENT"});
        EXPECT_EQ(json.status, c.status);
        json_reader::value doc;
        ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
        EXPECT_EQ(doc["file"].text, path);
        ASSERT_EQ(doc["kinds"].items.size(), 1u);
        const json_reader::value& kind = doc["kinds"].items[0];
        EXPECT_EQ(kind["name"].text, "NODAL/DISPLACEMENT");
        EXPECT_EQ(kind["short_name"].text, "displacement");
        EXPECT_TRUE(kind["present"].b);
        // What the JSON must hold is read from the expected text, not from the program's output,
        // so the table stays the one source for both formats. The problems must also come in the
        // same order, as they are compared index by index.
        std::vector<problem_line> expected = problem_lines(c.text);
        EXPECT_EQ(doc["problem_count"].integer(), static_cast<long long>(expected.size()));
        ASSERT_EQ(kind["problems"].items.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const json_reader::value& p = kind["problems"].items[i];
            EXPECT_EQ(p["problem"].text, expected[i].name);
            EXPECT_EQ(p["message"].text, expected[i].message);
            if (expected[i].domain < 0) {
                EXPECT_EQ(p["domain"].kind, json_reader::value::null);
            } else {
                EXPECT_EQ(p["domain"].integer(), expected[i].domain);
            }
        }
        // The datasets that get checked here have nine rows, whatever their index says. A kind
        // that was not checked, because a dataset is missing or refused, has null for its rows and
        // not 0, so that it cannot be mistaken for an empty dataset.
        if (kind["checked"].b) {
            EXPECT_EQ(kind["rows"].integer(), 9);
        } else {
            EXPECT_EQ(kind["rows"].kind, json_reader::value::null);
        }
    }
}

// The other JSON tests parse the output and so do not see its spacing, line breaks or order of
// members. This one pins the exact bytes, and has to be changed along with any change to the
// layout of the report.
TEST(InfoCheck, ExactJson) {
    temp_dir dir;
    std::string path = dir.file("overlap.h5");
    write_file(path, with_index({{1, 0, 4}, {2, 3, 3}, {3, 6, 3}}));
    run_result r = info({"--json", "--check", path, "displacement"});
    EXPECT_EQ(r.status, 3);
    // The temporary path differs from run to run, so it is replaced by a fixed word before the
    // comparison.
    EXPECT_EQ(replace_all(r.out, path, "FILE"),
              "{\"file\": \"FILE\", \"kinds\": [\n"
              "  {\"name\": \"NODAL/DISPLACEMENT\", \"short_name\": \"displacement\", \"present\": true, "
              "\"checked\": true, \"domains\": 3, \"rows\": 9, \"rows_read\": 9, \"problems\": [\n"
              "    {\"problem\": \"overlap\", \"domain\": 2, \"message\": \"rows 4 to 4 are also claimed by "
              "domain 1\"},\n"
              "    {\"problem\": \"keys_not_ascending\", \"domain\": 1, \"message\": \"key 1 at row 4 follows "
              "key 3: the query may miss IDs that are there\"},\n"
              "    {\"problem\": \"domain_field\", \"domain\": 1, \"message\": \"row 4 has DOMAIN_ID 2\"}\n"
              "  ]}\n"
              "], \"problem_count\": 3}\n");
}

// Windows of one and of two rows cut the domains everywhere; the findings
// must not depend on where.
TEST(InfoCheck, WindowSizeDoesNotChangeFindings) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // missing datasets are part of the table
    temp_dir dir;
    for (const check_case& c : check_cases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".h5");
        write_file(path, c.write);
        // The window size is set through check_options, so the check is called in this process
        // instead of through the program. The file is opened read-only after write_file has
        // returned.
        file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        ASSERT_TRUE(file.valid());
        std::vector<std::string> seen;
        // A displacement record has 64 bytes, so the windows hold one row, two rows, and 65536
        // rows. The last takes the nine rows, 576 bytes, at once and is the reference for the
        // other two.
        for (std::uint64_t window : {64u, 128u, 4u << 20}) {
            check_options options;
            options.window_bytes = window;
            kind_check report;
            // The status is expected to be ok for the missing and refused datasets too. Those are
            // findings in the report, not failures of the check itself.
            ASSERT_TRUE(check_kind(file.get(), *find_result_kind(displacement), options, report).ok());
            std::string texts;
            // Code, domain and message of each problem are joined in their order, so a difference
            // in order between window sizes fails the test as much as a different finding.
            for (const problem& p : report.problems)
                texts += std::string(problem_name(p.code)) + " " + std::to_string(p.domain) + " " + p.text + "\n";
            seen.push_back(texts);
        }
        EXPECT_EQ(seen[0], seen[2]);
        EXPECT_EQ(seen[1], seen[2]);
    }
}

// Writes the same domains and keys once in each kind's own record layout, which shows that the
// check finds the key and domain fields in all of them. Each kind is then checked by its short
// name, and after that the whole file, where one total line follows the kinds.
TEST(InfoCheck, CleanFileOfEveryKind) {
    temp_dir dir;
    std::string path = dir.file("all.h5");
    write_file(path, [](hid_t f) {
        for (const result_kind_info& k : result_kinds)
            if (result_of(f, k.canonical_name, three) != 0) return -1;
        return 0;
    });
    for (const result_kind_info& k : result_kinds) {
        run_result r = info({"--check", path, k.short_name});
        EXPECT_EQ(r.status, 0) << k.short_name;
        EXPECT_EQ(r.out, std::string(k.canonical_name) + ": 3 domains, 9 rows, no problems\ntotal: no problems\n");
    }
    run_result all = info({"--check", path});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out,
              "NODAL/DISPLACEMENT_CPLX: 3 domains, 9 rows, no problems\n"
              "NODAL/DISPLACEMENT: 3 domains, 9 rows, no problems\n"
              "ELEMENTAL/STRESS/QUAD_CN: 3 domains, 9 rows, no problems\n"
              "ELEMENTAL/STRESS/QUAD4: 3 domains, 9 rows, no problems\n"
              "total: no problems\n");
}

// An absent kind means different things in the two forms of the command. When the whole file is
// checked it is merely listed, and the status stays 0 as long as another kind is present without
// problems. When it is asked for by name the run fails with status 4.
TEST(InfoCheck, KindsNotInTheFile) {
    temp_dir dir;
    std::string path = dir.file("quad4.h5");
    write_file(path, [](hid_t f) { return result_of(f, "ELEMENTAL/STRESS/QUAD4", three); });
    run_result all = info({"--check", path});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out,
              "NODAL/DISPLACEMENT_CPLX: not in the file\n"
              "NODAL/DISPLACEMENT: not in the file\n"
              "ELEMENTAL/STRESS/QUAD_CN: not in the file\n"
              "ELEMENTAL/STRESS/QUAD4: 3 domains, 9 rows, no problems\n"
              "total: no problems\n");
    // Asked for by name, a missing kind is the query's failure.
    run_result one = info({"--check", path, "displacement"});
    // Both datasets of the kind are absent, yet the single message names the one under /INDEX.
    // Nothing goes to standard output, so a script cannot take the failure for a report.
    EXPECT_EQ(one.status, 4);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found\n");
}

// Without a KIND, a file in which no kind is where the query looks is a
// problem of the file, with where datasets of the kinds' names are instead.
TEST(InfoCheck, NoKindWhereTheQueryLooks) {
    temp_dir dir;
    const std::string absent =
        "NODAL/DISPLACEMENT_CPLX: not in the file\n"
        "NODAL/DISPLACEMENT: not in the file\n"
        "ELEMENTAL/STRESS/QUAD_CN: not in the file\n"
        "ELEMENTAL/STRESS/QUAD4: not in the file\n";
    // The fixed front part of the file's problem, shared by both cases. Each case adds the end,
    // which either lists where datasets with the kinds' names were found or says that there are
    // none.
    const std::string no_kind =
        "file: 1 problem\n"
        "  no_kind: no result kind can be found where the query looks for it, under "
        "/KORVELD/RESULT/NODAL, /KORVELD/RESULT/ELEMENTAL/STRESS and the same groups under /INDEX; ";
    struct no_kind_case {
        const char* name;
        writer write;
        std::string elsewhere;  // the check of each dataset found elsewhere, read by its path
        std::string where;      // the end of the no_kind line
    };
    // In the first case the datasets sit below SUBCASE1, outside the groups that are searched.
    // They are checked by their path and have no problems, so the one problem in the total is that
    // of the file. The second case has the NODAL group but no dataset in it.
    const no_kind_case cases[] = {
        {"one level too deep", [](hid_t f) { return displacements_at(f, "SUBCASE1/NODAL/DISPLACEMENT", three); },
         "SUBCASE1/NODAL/DISPLACEMENT: 3 domains, 9 rows, no problems\n",
         "datasets of the kinds' names elsewhere: /INDEX/KORVELD/RESULT/SUBCASE1/NODAL/DISPLACEMENT, "
         "/KORVELD/RESULT/SUBCASE1/NODAL/DISPLACEMENT"},
        {"no results at all", [](hid_t f) { return fixture::make_groups(f, "/KORVELD/RESULT/NODAL"); }, "",
         "the file has no dataset of the kinds' names"},
    };
    for (const no_kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".h5");
        write_file(path, c.write);
        run_result text = info({"--check", path});
        EXPECT_EQ(text.status, 3);
        // The order of the report is part of the expectation: the four absent kinds, then the
        // datasets found elsewhere, then the file's own problem, then the total.
        EXPECT_EQ(text.out, absent + c.elsewhere + no_kind + c.where + "\ntotal: 1 problem\n");
        EXPECT_EQ(text.err, "");

        run_result json = info({"--check", "--json", path});
        EXPECT_EQ(json.status, 3);
        json_reader::value doc;
        ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
        EXPECT_EQ(doc["problem_count"].integer(), 1);
        ASSERT_EQ(doc["file_problems"].items.size(), 1u);
        EXPECT_EQ(doc["file_problems"].items[0]["problem"].text, "no_kind");
        EXPECT_EQ(doc["file_problems"].items[0]["domain"].kind, json_reader::value::null);
        // The first problem line of the text is the no_kind line, because the dataset found
        // elsewhere adds none. Its message must be the same string in both formats.
        EXPECT_EQ(problem_lines(text.out)[0].message, doc["file_problems"].items[0]["message"].text);

        // Asked for by name, the kind is the query's failure, as before.
        run_result one = info({"--check", path, "displacement"});
        // The same file gives status 3 when checked as a whole and 4 when the absent kind is
        // named.
        EXPECT_EQ(one.status, 4);
        EXPECT_EQ(one.err, "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found\n");
    }
    // A file with a kind has no file problem, nor the member in its JSON.
    std::string good = dir.file("good.h5");
    write_file(good, [](hid_t f) { return result_of(f, displacement, three); });
    run_result json = info({"--check", "--json", good});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.find("file_problems"), std::string::npos);
}

// The dataset the check names as the one the query reads is the one it
// reads: the first in the depth-first search by name, not in the order of
// writing; a dataset under a second name is the same dataset.
TEST(InfoCheck, SeveralDatasetsTheOneTheQueryReads) {
    temp_dir dir;
    std::string path = dir.file("cases.h5");
    // B is written before A, so a search in the order of writing would choose B, and one in the
    // order of names reaches A/DEEP first. Their keys differ, 1 to 3 in B and 100 to 102 in
    // A/DEEP, which makes it visible which one was read. C is a second link to B and must not
    // raise the count of two.
    write_file(path, [](hid_t f) {
        if (displacements_at(f, "NODAL/B/DISPLACEMENT", {{1, 1, 3}}) != 0) return -1;
        if (displacements_at(f, "NODAL/A/DEEP/DISPLACEMENT", {{1, 100, 3}}) != 0) return -1;
        return fixture::make_hard_link(f, "/KORVELD/RESULT/NODAL/B/DISPLACEMENT",
                                       "/KORVELD/RESULT/NODAL/C/DISPLACEMENT");
    });
    run_result r = info({"--check", path, "displacement"});
    EXPECT_EQ(r.status, 3);
    std::vector<problem_line> lines = problem_lines(r.out);
    // The datasets are doubled under /INDEX as well as under /KORVELD, which makes two lines. The
    // one for the index comes first, so the line about the results is the second.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].name, "several_datasets");
    EXPECT_EQ(lines[1].message,
              "2 datasets named DISPLACEMENT under /KORVELD/RESULT/NODAL: "
              "/KORVELD/RESULT/NODAL/A/DEEP/DISPLACEMENT, /KORVELD/RESULT/NODAL/B/DISPLACEMENT; the query "
              "reads /KORVELD/RESULT/NODAL/A/DEEP/DISPLACEMENT");
    // This is the evidence for the message just compared: key 100 is only in A/DEEP, so the query
    // can answer only if it reads that dataset. The newline in the searched text ties the key to
    // the start of an output line.
    run_result query = testing_support::run_tool({path, "1", "NODAL/DISPLACEMENT", "100"});
    EXPECT_EQ(query.status, 0);
    EXPECT_NE(query.out.find("\n100, "), std::string::npos) << query.out;
}

// The file's one dataspace of 2 rows (version 1: version, rank 1, flags 1
// for a maximum, five reserved bytes, then the extent and the maximum, 8
// bytes each) made to claim 2^33 + 1 rows in both.
void claim_more_rows(const std::string& path) {
    // The file is patched as plain bytes, so it must be closed before this is called. The pattern
    // is 24 bytes long: eight of header, then the extent and the maximum, both 2. The callers give
    // their result dataset ten rows, so that only the two-row index matches.
    std::string bytes = testing_support::read_file(path);
    const std::uint64_t two = 2, claimed = (std::uint64_t{1} << 33) + 1;
    // The length is given because the literal contains zero bytes, at the first of which the
    // string would otherwise end.
    std::string needle("\x01\x01\x01\x00\x00\x00\x00\x00", 8);
    // The numbers are copied in the byte order of the machine. HDF5 stores its metadata in
    // little-endian order, so the pattern can be found only on a little-endian host.
    needle.append(reinterpret_cast<const char*>(&two), 8);
    needle.append(reinterpret_cast<const char*>(&two), 8);
    std::size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    // A second match would mean that it is unclear which dataspace belongs to the index, so the
    // test stops here instead of patching the wrong one.
    ASSERT_EQ(bytes.find(needle, at + 1), std::string::npos);
    // Offset 8 is the extent and offset 16 the maximum. Both are raised together, since an extent
    // above its maximum would be a different kind of damage from the one wanted. The length of the
    // file does not change.
    std::memcpy(&bytes[at + 8], &claimed, 8);
    std::memcpy(&bytes[at + 16], &claimed, 8);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
}

// An index whose dataspace claims 8589934593 compact rows while it stores
// two: refused on what it stores, before any room is taken for the rows it
// claims (the sanitizer build would abort on a 206 GB allocation).
TEST(InfoSummary, DamagedCompactIndexIsRefusedOnWhatItStores) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    temp_dir dir;
    std::string path = dir.file("damaged.h5");
    const std::vector<index_record> index = {{1, 0, 5}, {2, 5, 5}};
    // The result is written without an index, and the index is then created by hand with compact
    // storage, which keeps the rows in the dataset's object header. As no index was written, the
    // groups above it do not exist yet, hence the link property that creates intermediate groups.
    write_file(path, [&](hid_t f) {
        if (fixture::write_result(f, displacement, *fixture::layout_for(displacement), {{1, 1, 5}, {2, 1, 5}},
                                  storage::contiguous, false) != 0)
            return -1;
        type_handle type = fixture::make_compound_type(record_traits<index_record>::layout);
        hsize_t n = index.size();
        space_handle space(H5Screate_simple(1, &n, nullptr));
        plist_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
        plist_handle lcpl(H5Pcreate(H5P_LINK_CREATE));
        if (H5Pset_layout(dcpl.get(), H5D_COMPACT) < 0 || H5Pset_create_intermediate_group(lcpl.get(), 1) < 0)
            return -1;
        dataset_handle d(H5Dcreate2(f, fixture::index_path(displacement).c_str(), type.get(), space.get(),
                                    lcpl.get(), dcpl.get(), H5P_DEFAULT));
        return d.valid() && H5Dwrite(d.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, index.data()) >= 0
                   ? 0
                   : -1;
    });
    ASSERT_NO_FATAL_FAILURE(claim_more_rows(path));

    const std::string index_ds = "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT";
#if H5_VERSION_GE(1, 14, 1)
    // These releases refuse to open such a dataset at all.
    const std::string reason = "Dataset " + index_ds + " was found but cannot be opened";
#else
    const std::string reason =
        "Cannot read dataset " + index_ds + ": it stores 48 bytes, too few for 8589934593 rows of 24 bytes";
#endif
    // The summary describes a file, so it reports the damaged index and still ends with status 0.
    // The domain list and --find need the index and fail with status 4 and the bare reason, while
    // --check counts the damage as a problem and ends with 3.
    run_result summary = info({path});
    EXPECT_EQ(summary.status, 0);
    EXPECT_NE(summary.out.find(reason), std::string::npos) << summary.out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path, "displacement"}, {"--find", "1", path, "displacement"}}) {
        run_result r = info(args);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, reason + "\n");
    }
    run_result check = info({"--check", path, "displacement"});
    EXPECT_EQ(check.status, 3);
    EXPECT_NE(check.out.find(reason), std::string::npos) << check.out;
}

// A chunked index whose extent claims 2^33 + 1 rows in a file of a few
// kilobytes: refused on what the file can store before room is taken for
// them (206 GB), with the message of rows that do not fit.
TEST(InfoSummary, DamagedChunkedIndexIsRefusedOnWhatItsFileCanStore) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    temp_dir dir;
    std::string path = dir.file("damaged.h5");
    const std::vector<index_record> index = {{1, 0, 5}, {2, 5, 5}};
    write_file(path, [&](hid_t f) {
        if (fixture::write_result(f, displacement, *fixture::layout_for(displacement), {{1, 1, 5}, {2, 1, 5}},
                                  storage::contiguous, false) != 0)
            return -1;
        // Same rows as in the compact case, but in compressed chunks. How much a chunked dataset
        // stores does not follow from its layout alone, so the expected message is the one about
        // memory and not the count of stored bytes.
        return fixture::write_index(f, displacement, index.data(), index.size(),
                                    storage::chunked_deflate);
    });
    ASSERT_NO_FATAL_FAILURE(claim_more_rows(path));
    const std::string reason = "Cannot read dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT: "
                               "8589934593 rows of 24 bytes do not fit in memory";
    // The message has no variant for the library's version here. The two forms of the command
    // differ as before: the summary carries the reason and succeeds, the domain list fails with
    // it.
    run_result summary = info({path});
    EXPECT_EQ(summary.status, 0);
    EXPECT_NE(summary.out.find(reason), std::string::npos) << summary.out;
    run_result r = info({path, "displacement"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, reason + "\n");
}

TEST(InfoCheck, DatasetsThatCannotBeOpenedAreProblemsNotAbsentKinds) {
    temp_dir dir;
    struct broken_case {
        const char* name;
        bool index, result;  // which of the two cannot be opened
        const char* line;
    };
    const broken_case cases[] = {
        {"both", true, true,
         "NODAL/DISPLACEMENT: not checked, 2 problems\n"
         "  unreadable: Dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found but cannot be "
         "opened\n"
         "  unreadable: Dataset /KORVELD/RESULT/NODAL/DISPLACEMENT was found but cannot be opened\n"},
        {"the result", false, true,
         "NODAL/DISPLACEMENT: not checked, 1 problem\n"
         "  unreadable: Dataset /KORVELD/RESULT/NODAL/DISPLACEMENT was found but cannot be opened\n"},
    };
    // Both rounds use the same path, and the file is written afresh at the start of each, so
    // damage from the first does not carry over. The datasets are made unopenable only after
    // writing, when the file is complete.
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("broken.h5");
        write_file(path, [](hid_t f) { return result_of(f, displacement, three); });
        if (c.index) {
            ASSERT_EQ(testing_support::make_dataset_unopenable(
                          path, "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"),
                      0);
        }
        if (c.result) {
            ASSERT_EQ(testing_support::make_dataset_unopenable(
                          path, "/KORVELD/RESULT/NODAL/DISPLACEMENT"),
                      0);
        }
        // The whole file is checked without naming a kind, because that is the form in which an
        // absent kind passes as "not in the file" with status 0. A dataset that is there but
        // cannot be opened must give status 3. The other three kinds are in the report too, so the
        // expected lines are only searched for.
        run_result all = info({"--check", path});
        EXPECT_EQ(all.status, 3) << all.out << all.err;
        EXPECT_NE(all.out.find(c.line), std::string::npos) << all.out;
    }
}

TEST(InfoCheck, ARowNumberPastTheLargestOffsetIsWritten) {
    temp_dir dir;
    std::string path = dir.file("far.h5");
    // Rows are reported counting from one, so the first row of this entry is 9223372036854775807 +
    // 1, one more than a signed 64-bit number holds. The report must still write it as
    // 9223372036854775808. The last row is out of range as well, and is given as "beyond" the
    // largest number.
    write_file(path, with_index({{1, 0, 3}, {2, 3, 3}, {3, 9223372036854775807LL, 1}}));
    run_result r = info({"--check", path, "displacement"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("rows 9223372036854775808 to beyond 9223372036854775807 reach past"),
              std::string::npos)
        << r.out << r.err;
}

TEST(InfoCheck, ProgressLineOnlyWhenAsked) {
    temp_dir dir;
    std::string path = dir.file("clean.h5");
    write_file(path, [](hid_t f) { return result_of(f, displacement, three); });
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    std::FILE* progress = std::tmpfile();
    ASSERT_NE(progress, nullptr);
    check_options options;
    options.window_bytes = 64;  // a window per row, a chance for a line each
    options.progress = progress;
    // With no waiting time a progress line may appear at once. Otherwise nine rows would be
    // checked long before one was due, and the file would stay empty.
    options.progress_after = 0;
    kind_check report;
    ASSERT_TRUE(check_kind(file.get(), *find_result_kind(displacement), options, report).ok());
    // A stream that was written to has to be flushed or repositioned before it is read, and
    // reading must start at the beginning. The temporary file disappears when it is closed.
    std::fflush(progress);
    std::rewind(progress);
    std::string written;
    for (int c; (c = std::fgetc(progress)) != EOF;) written += static_cast<char>(c);
    std::fclose(progress);
    // The 47 characters are the carriage return, the word, the path, the colon and two spaces.
    // What follows them depends on how far the check has come, so it is left out of the
    // comparison.
    EXPECT_EQ(written.compare(0, 47, "\rchecking /KORVELD/RESULT/NODAL/DISPLACEMENT:  "), 0) << written;
    // It ends by blanking itself.
    ASSERT_GE(written.size(), 2u);
    // The last carriage return puts the cursor back in the first column, so that later output
    // starts there. No newline may occur, or the line would scroll instead of being overwritten in
    // place.
    EXPECT_EQ(written.back(), '\r');
    EXPECT_EQ(written.find('\n'), std::string::npos);

    // Not a terminal: the program writes no progress line.
    run_result r = info({"--check", path});
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Find

TEST(InfoFind, IdsInSeveralDomainsInNoneAndAtBoundaries) {
    temp_dir dir;
    std::string path = dir.file("find.h5");
    // Keys 1,3,5 / 5,7,9 / 20..24: 5 is the last key of domain 1 and the first of domain 2.
    write_file(path, [](hid_t f) {
        return result_of(f, displacement, {{1, 1, 3, 2}, {2, 5, 3, 2}, {4, 20, 5}, {6, 1, 0}});
    });
    // Hits come in the order in which the IDs were asked for, not sorted, and a second --find adds
    // to the first. The range 20:21 counts as two IDs. The IDs without a hit cover a gap between
    // keys (4), both sides of the stored range (0 and 25) and a negative number. Domain 6 is empty
    // and must not disturb the search for key 1.
    run_result r = info({"--find", "5 1 9 20:21 24", "--find=4 0 25 -3", path, "displacement"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ID  DOMAIN  ROW\n"
              " 5       1    3\n"
              " 5       2    4\n"
              " 1       1    1\n"
              " 9       2    6\n"
              "20       4    7\n"
              "21       4    8\n"
              "24       4   11\n"
              " 4       -    -\n"
              " 0       -    -\n"
              "25       -    -\n"
              "-3       -    -\n");

    // In JSON an ID that is nowhere has an empty list of hits, where the text has a line with
    // dashes.
    run_result json = info({"--json", "--find", "5 4", path, "NODAL/DISPLACEMENT"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(replace_all(json.out, path, "FILE"),
              "{\"file\": \"FILE\", \"kind\": \"NODAL/DISPLACEMENT\", \"ids\": [\n"
              "  {\"id\": 5, \"hits\": [{\"domain\": 1, \"row\": 3}, {\"domain\": 2, \"row\": 4}]},\n"
              "  {\"id\": 4, \"hits\": []}\n"
              "]}\n");
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(json.out, doc));
    ASSERT_EQ(doc["ids"].items.size(), 2u);
    EXPECT_EQ(doc["ids"].items[0]["hits"].items[1]["row"].integer(), 4);
    EXPECT_TRUE(doc["ids"].items[1]["hits"].items.empty());
}

TEST(InfoFind, FindsWhatTheQueryFinds) {
    // Each domain searched as the query searches it: a domain whose keys
    // descend hides the ID that sits where the search does not look, and
    // the first of duplicate keys is given.
    temp_dir dir;
    std::string path = dir.file("odd.h5");
    write_file(path, [](hid_t f) {
        // Domain 1 holds the keys 9, 8, 7, 6, 5 in rows 1 to 5. A search that relies on ascending
        // keys looks at the 7 in the middle and goes on to the right for 9, away from row 1. The 7
        // in row 3 is missed too. Domain 2 holds 7 in rows 6 to 8, and the first of them is
        // reported.
        return result_of(f, displacement, {{1, 9, 5, -1}, {2, 7, 3, 0}, {3, 1, 3}});
    });
    run_result r = info({"--find", "9 7", path, "displacement"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ID  DOMAIN  ROW\n"
              " 9       -    -\n"
              " 7       2    6\n");
}

TEST(InfoFind, PastTheEndAndKindMissing) {
    temp_dir dir;
    std::string path = dir.file("past.h5");
    // The entry of domain 3 claims rows 7 to 16 of a dataset with nine. The rows that exist, 7 to
    // 9, are still searched, and key 3 is found in row 9. Domain 4 starts behind the end and adds
    // neither a hit nor an error.
    write_file(path, with_index({{1, 0, 3}, {2, 3, 3}, {3, 6, 10}, {4, 40, 2}}));
    run_result r = info({"--find", "3", path, "displacement"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ID  DOMAIN  ROW\n 3       1    3\n 3       2    6\n 3       3    9\n");

    run_result missing = info({"--find", "3", path, "quad4"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "No dataset with name /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4 was found\n");
}

// ---------------------------------------------------------------------------
// Domains

TEST(InfoDomains, OneLinePerIndexEntry) {
    temp_dir dir;
    std::string path = dir.file("domains.h5");
    // FIRST_ROW is the offset plus one and LAST_ROW the offset plus the count, printed without
    // correction: the empty domain 2 runs from 4 to 3, and domain -4 ends at 0 - 1 = -1. Domain 12
    // claims rows 9 to 13, of which only row 9 exists, so both its keys are 3. Domain 13 has no
    // existing row and therefore no keys.
    write_file(path, with_index({{1, 0, 3}, {2, 3, 0}, {3, 3, 6}, {12, 8, 5}, {13, 20, 2}, {-4, 0, -1}}));
    // The kind is given in capitals and still names displacement. The "--" in front shows that the
    // end of options is accepted even when no option came before it.
    run_result r = info({"--", path, "DISPLACEMENT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "DOMAIN  FIRST_ROW  LAST_ROW  ROWS  FIRST_KEY  LAST_KEY\n"
              "     1          1         3     3          1         3\n"
              "     2          4         3     0          -         -\n"
              "     3          4         9     6          1         3\n"
              "    12          9        13     5          3         3\n"
              "    13         21        22     2          -         -\n"
              "    -4          1        -1    -1          -         -\n");
    run_result json = info({"--json", path, "displacement"});
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
    EXPECT_EQ(doc["index"].text, "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT");
    ASSERT_EQ(doc["domains"].items.size(), 6u);
    // This is domain 12, the entry cut off by the end of the dataset. Its row numbers are those of
    // the index, while its keys come from the one row that exists.
    const json_reader::value& d = doc["domains"].items[3];
    EXPECT_EQ(d["domain"].integer(), 12);
    EXPECT_EQ(d["first_row"].integer(), 9);
    EXPECT_EQ(d["last_row"].integer(), 13);
    EXPECT_EQ(d["rows"].integer(), 5);
    EXPECT_EQ(d["first_key"].integer(), 3);
    EXPECT_EQ(d["last_key"].integer(), 3);
    EXPECT_EQ(doc["domains"].items[4]["first_key"].kind, json_reader::value::null);
}

// ---------------------------------------------------------------------------
// Summary

TEST(InfoSummary, MissingRefusedChunkedAndCompressed) {
    temp_dir dir;
    std::string path = dir.file("mixed.h5");
    // One file holds the states a kind can be in: absent (CPLX), contiguous, chunked with
    // compression, and refused for its record size. Ten rows in chunks of four do not come out
    // even, so the row count must come from the extent and not from the chunks. The index of the
    // refused kind is valid, to show that each dataset is judged by itself.
    write_file(path, [](hid_t f) {
        if (result_of(f, displacement, three) != 0) return -1;
        fixture::tuning t;
        t.chunk_rows = 4;
        if (fixture::write_result(f, "ELEMENTAL/STRESS/QUAD_CN",
                                  *fixture::layout_for("ELEMENTAL/STRESS/QUAD_CN"),
                                  {{7, 1, 5}, {-2, 1, 5}}, storage::chunked_deflate, true,
                                  fixture::byte_order::native, t) != 0)
            return -1;
        if (index_of(f, "ELEMENTAL/STRESS/QUAD4", {{1, 0, 3}}) != 0) return -1;
        return refused_result(f, "ELEMENTAL/STRESS/QUAD4");
    });
    run_result r = info({path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(replace_all(r.out, path, "FILE"),
              "file: FILE\n"
              "\n"
              "NODAL/DISPLACEMENT_CPLX (cplx)\n"
              "  result:    not found: No dataset with name /KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX was found\n"
              "  index:     not found: No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX was found\n"
              "  domains:   -\n"
              "\n"
              "NODAL/DISPLACEMENT (displacement)\n"
              "  result:    /KORVELD/RESULT/NODAL/DISPLACEMENT\n"
              "    rows:      9\n"
              "    storage:   contiguous\n"
              "    layout:    accepted\n"
              "  index:     /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n"
              "    rows:      3\n"
              "    storage:   contiguous\n"
              "    layout:    accepted\n"
              "  domains:   3, IDs 1 to 3\n"
              "\n"
              "ELEMENTAL/STRESS/QUAD_CN (quad_cn)\n"
              "  result:    /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN\n"
              "    rows:      10\n"
              "    storage:   chunked, 4 rows per chunk, filters: deflate\n"
              "    layout:    accepted\n"
              "  index:     /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN\n"
              "    rows:      2\n"
              "    storage:   chunked, 2 rows per chunk, filters: deflate\n"
              "    layout:    accepted\n"
              "  domains:   2, IDs -2 to 7\n"
              "\n"
              "ELEMENTAL/STRESS/QUAD4 (quad4)\n"
              "  result:    /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4\n"
              "    rows:      3\n"
              "    storage:   contiguous\n"
              "    layout:    refused: Cannot read dataset /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4: its "
              "records are 56 bytes, expected 80 bytes of quad4_stress_record\n"
              "  index:     /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4\n"
              "    rows:      1\n"
              "    storage:   contiguous\n"
              "    layout:    accepted\n"
              "  domains:   1, IDs 1 to 1\n");

    // The JSON of the same file, in the same order of kinds. Where the text leaves a detail out or
    // has a dash, the JSON has null: storage of a dataset that was not found, chunk_rows of a
    // contiguous one, the reason of an accepted one.
    run_result json = info({"--json", path});
    EXPECT_EQ(json.status, 0);
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(json.out, doc)) << json.out;
    EXPECT_EQ(doc["file"].text, path);
    const auto& kinds = doc["kinds"].items;
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0]["name"].text, "NODAL/DISPLACEMENT_CPLX");
    EXPECT_FALSE(kinds[0]["result"]["found"].b);
    EXPECT_EQ(kinds[0]["result"]["storage"].kind, json_reader::value::null);
    EXPECT_EQ(kinds[0]["domains"].kind, json_reader::value::null);
    EXPECT_EQ(kinds[0]["index"]["reason"].text,
              "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX was found");
    const json_reader::value& cn = kinds[2];
    EXPECT_EQ(cn["result"]["rows"].integer(), 10);
    EXPECT_EQ(cn["result"]["storage"]["layout"].text, "chunked");
    EXPECT_EQ(cn["result"]["storage"]["chunk_rows"].integer(), 4);
    ASSERT_EQ(cn["result"]["storage"]["filters"].items.size(), 1u);
    EXPECT_EQ(cn["result"]["storage"]["filters"].items[0].text, "deflate");
    EXPECT_TRUE(cn["result"]["accepted"].b);
    EXPECT_EQ(cn["result"]["reason"].kind, json_reader::value::null);
    EXPECT_EQ(cn["domains"]["count"].integer(), 2);
    // The domains were written as 7 and then -2, so the smallest ID is not the first entry of the
    // index, and IDs are compared as signed numbers.
    EXPECT_EQ(cn["domains"]["smallest"].integer(), -2);
    EXPECT_EQ(cn["domains"]["largest"].integer(), 7);
    EXPECT_FALSE(kinds[3]["result"]["accepted"].b);
    EXPECT_EQ(kinds[3]["result"]["reason"].text,
              "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4: its records are 56 bytes, "
              "expected 80 bytes of quad4_stress_record");
    EXPECT_EQ(kinds[1]["result"]["storage"]["chunk_rows"].kind, json_reader::value::null);
    EXPECT_EQ(kinds[1]["domains"]["count"].integer(), 3);
}

// ---------------------------------------------------------------------------
// Command line

TEST(InfoCommandLine, UsageErrorsHelpVersionAndUnopenableFiles) {
    temp_dir dir;
    std::string path = dir.file("f.h5");
    write_file(path, [](hid_t f) { return result_of(f, displacement, three); });
    struct usage_case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // Each of these must be settled from the arguments alone, with status 2 and no report. The
    // range 1:2000000 asks for two million IDs, over the limit of one million. In the last case
    // "--" turns "--check" into the file and the path into the kind, and the complaint is about
    // the kind, not about a file that cannot be opened.
    const usage_case usage_cases[] = {
        {{}, "resquery-info: no file given"},
        {{"--frobnicate", path}, "resquery-info: unknown option '--frobnicate'"},
        {{path, "displacement", "extra"}, "resquery-info: too many operands, from 'extra'"},
        {{path, "nothing"}, "resquery-info: unknown kind 'nothing'"},
        {{"--find", "1", path}, "resquery-info: --find needs a KIND"},
        {{"--find"}, "resquery-info: --find needs a list of IDs"},
        {{"--find", "1x", path, "displacement"}, "resquery-info: bad ID or range in --find: '1x'"},
        {{"--find", "5:1", path, "displacement"}, "resquery-info: bad ID or range in --find: '5:1'"},
        {{"--find", "  ", path, "displacement"}, "resquery-info: --find needs at least one ID"},
        {{"--find", "1:2000000", path, "displacement"}, "resquery-info: more than 1000000 IDs for --find"},
        {{"--check", "--find", "1", path, "displacement"},
         "resquery-info: --check and --find do not go together"},
        // "--" ends the options: what follows is an operand.
        {{path, "--", "--json"}, "resquery-info: unknown kind '--json'"},
        {{"--", "--check", path}, "resquery-info: unknown kind '" + path + "'"},
    };
    for (const usage_case& c : usage_cases) {
        run_result r = info(c.args);
        EXPECT_EQ(r.status, 2) << c.first_line;
        EXPECT_EQ(r.out, "") << c.first_line;
        std::vector<std::string> lines = testing_support::split_lines(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.first_line);
        EXPECT_EQ(lines[1], "Usage: resquery-info [--json] FILE");
    }

    for (const char* flag : {"--help", "-h"}) {
        run_result help = info({flag});
        EXPECT_EQ(help.status, 0);
        // The 35 characters are the whole first line of the usage text with its newline. For the
        // version only the program's name is compared, so that the test need not change with each
        // release.
        EXPECT_EQ(help.out.compare(0, 35, "Usage: resquery-info [--json] FILE\n"), 0);
        EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    for (const char* flag : {"--version", "-V"}) {
        run_result version = info({flag});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out.compare(0, 14, "resquery-info "), 0);
    }

    std::string not_hdf5 = dir.file("not.h5");
    std::FILE* f = std::fopen(not_hdf5.c_str(), "w");
    std::fputs("not an HDF5 file\n", f);
    std::fclose(f);
    // One file exists but is not HDF5, the other does not exist. Both give the same message and
    // status 1, which sets a file that cannot be opened apart from wrong arguments (2) and a
    // dataset that cannot be read (4).
    for (const std::string& bad : {not_hdf5, dir.file("none.h5")}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{bad}, {"--check", bad}, {"--find", "1", bad, "displacement"}}) {
            run_result r = info(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The library's own diagnostics are turned off.
            EXPECT_EQ(r.err, "Cannot open hdf5 file " + bad + "\n");
        }
    }
}

TEST(InfoJson, StringsAreEscaped) {
    EXPECT_EQ(json_string("plain /path"), "\"plain /path\"");
    EXPECT_EQ(json_string("q\"b\\n\nt\tr\r"), "\"q\\\"b\\\\n\\nt\\tr\\r\"");
    EXPECT_EQ(json_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\\u007f\"");
    EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
    // Valid UTF-8 sequences of two, three and four bytes pass through unchanged.
    EXPECT_EQ(json_string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    // Bytes that are not UTF-8: the lone continuation, a cut sequence, an
    // overlong form, a surrogate.
    EXPECT_EQ(json_string("\x80"), "\"\\u0080\"");
    // Each byte that is not part of valid UTF-8 is escaped alone, as the code point with the same
    // number: the two bytes of the overlong form become two escapes, the three of the surrogate
    // three. The output is therefore valid JSON for arbitrary bytes.
    EXPECT_EQ(json_string("\xc3"), "\"\\u00c3\"");
    EXPECT_EQ(json_string("\xc0\xaf"), "\"\\u00c0\\u00af\"");
    EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");

    // A file name that needs escaping gives a document that parses back to it.
    temp_dir dir;
    std::string path = dir.file("odd \"name\"\t\xff.h5");
    write_file(path, [](hid_t f) { return result_of(f, displacement, three); });
    run_result r = info({"--json", "--check", path});
    json_reader::value doc;
    ASSERT_TRUE(json_reader::parse(r.out, doc)) << r.out;
    EXPECT_EQ(doc["file"].text, replace_all(path, "\xff", "\xc3\xbf"));
}

// ---------------------------------------------------------------------------
// The dataset KIND names

// The strain dataset of the selection file, read through its own record
// type: its domain list, and --find 1:7.
const char strain_domains[] =
    "DOMAIN  FIRST_ROW  LAST_ROW  ROWS  FIRST_KEY  LAST_KEY\n"
    "     1          1         3     3          1         3\n"
    "     2          4         6     3          1         3\n";
// IDs 1 to 3 are found in both domains and 4 to 7 in neither, so the range runs past the stored
// keys on purpose.
const char strain_found[] =
    "ID  DOMAIN  ROW\n 1       1    1\n 1       2    4\n 2       1    2\n 2       2    5\n"
    " 3       1    3\n 3       2    6\n 4       -    -\n 5       -    -\n 6       -    -\n"
    " 7       -    -\n";

// The table of selection_cases.h: the domain list and --find of the dataset
// chosen, as for that dataset alone; or the choice's message; or a usage error.
// A dataset of none of the four kinds is read, as resquery reads it.
TEST(InfoSelection, EachKindAnswersTheDatasetItNames) {
    temp_dir dir;
    selection_cases::files made;
    ASSERT_EQ(selection_cases::write_files(dir, made), 0);
    const std::string& h5 = made.h5;
    const std::map<std::string, std::string>& references = made.references;
    for (const selection_cases::selection_case& c : selection_cases::cases) {
        SCOPED_TRACE(c.result_type);
        // The table has separate answers for resquery and for the other programs, because they can
        // choose different datasets for the same name. This program is held to the second, apart
        // from the datasets of none of the four kinds, which are recognised by resquery's answer.
        const selection_cases::answer& a = c.others;
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--find", "1:7"}}) {
            std::vector<std::string> args = options;
            args.push_back(h5);
            args.push_back(c.result_type);
            run_result r = info(args);
            // There is no dataset of a known kind to compare with in this case, so the output is
            // held against the fixed texts above. The empty option list stands for the domain
            // list, the other for --find.
            if (c.resquery.what == selection_cases::outcome::own_rows) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, options.empty() ? strain_domains : strain_found);
                EXPECT_EQ(r.err, "");
                continue;
            }
            switch (a.what) {
                case selection_cases::outcome::rows: {
                    // The expected output comes from a second run that names the chosen dataset
                    // without ambiguity: by its name in the same file, or as the displacements of
                    // a separate reference file listed under that name. In the other outcome that
                    // uses it, a.of is the text of the message.
                    std::vector<std::string> same = options;
                    same.push_back(a.same_file ? h5 : references.at(a.of));
                    same.push_back(a.same_file ? a.of : displacement);
                    run_result expected = info(same);
                    // Without this check, two runs that fail in the same way would have equal
                    // output, and the comparison would pass.
                    EXPECT_EQ(expected.status, 0);
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.out, expected.out);
                    EXPECT_EQ(r.err, "");
                    break;
                }
                case selection_cases::outcome::message:
                    EXPECT_EQ(r.status, 4);
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(r.err, std::string(a.of) + "\n");
                    break;
                // Reached only if the table gives this outcome to the other programs but not to
                // resquery, which is an error in the table, so the test fails.
                case selection_cases::outcome::own_rows:  // resquery's alone
                    ADD_FAILURE();
                    break;
                case selection_cases::outcome::no_kind:
                    EXPECT_EQ(r.status, 2);
                    EXPECT_EQ(r.out, "");
                    // Searching backwards from position 0 finds the text only at the very start,
                    // so this tests a prefix. The usage text that follows the first line is left
                    // open.
                    EXPECT_EQ(r.err.rfind(std::string("resquery-info: unknown kind '") +
                                              c.result_type + "'\n",
                                          0),
                              0u)
                        << r.err;
                    break;
            }
        }
    }
}

// The check of a kind whose group holds a subgroup that sorts before the
// dataset at the kind's own path names the two datasets and who reads which;
// a dataset chosen by its path is checked alone.
TEST(InfoSelection, CheckNamesWhatEachProgramReads) {
    temp_dir dir;
    const std::string h5 = dir.file("selection.h5");
    ASSERT_EQ(fixture::write_selection_file(h5, dir.file("other.h5")), 0);
    // Unlike the file with only A and B, this one also has a dataset at the kind's own path. The
    // programs then disagree about which to read, so the message has to name both datasets and
    // their readers instead of a single one.
    run_result r = info({"--check", h5, "displacement"});
    EXPECT_EQ(r.status, 3);
    std::vector<problem_line> lines = problem_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[1].name, "several_datasets");
    EXPECT_EQ(lines[1].message,
              "4 datasets named DISPLACEMENT under /KORVELD/RESULT/NODAL: "
              "/KORVELD/RESULT/NODAL/A/DISPLACEMENT, /KORVELD/RESULT/NODAL/DISPLACEMENT, "
              "/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT, /KORVELD/RESULT/NODAL/LC2/DISPLACEMENT; "
              "resquery reads /KORVELD/RESULT/NODAL/A/DISPLACEMENT, the first its search finds, "
              "while resquery-batch, resquery-info and Python read "
              "/KORVELD/RESULT/NODAL/DISPLACEMENT, the dataset at that path");
    // The whole file's check says the same of the kind.
    run_result all = info({"--check", h5});
    EXPECT_EQ(all.status, 3);
    EXPECT_NE(all.out.find(lines[1].message), std::string::npos) << all.out;

    // Naming a dataset by its full path leaves nothing to choose, so the several_datasets problems
    // are gone and the status is 0. The heading is still the name of the kind, and the 11 rows
    // show which dataset was read.
    run_result lc2 = info({"--check", h5, "/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT"});
    EXPECT_EQ(lc2.status, 0) << lc2.out;
    EXPECT_EQ(lc2.out, "NODAL/DISPLACEMENT: 3 domains, 11 rows, no problems\ntotal: no problems\n");
    run_result strain = info({"--check", h5, "ELEMENTAL/STRAIN/QUAD4"});
    EXPECT_EQ(strain.status, 0) << strain.err;
    EXPECT_EQ(strain.out, "ELEMENTAL/STRAIN/QUAD4: 2 domains, 6 rows, no problems\ntotal: no problems\n");
}

// --find reads its IDs as resquery-batch and Python do: every number a whole
// signed decimal 64-bit integer; a refused token is named (its control bytes
// as \xNN), an ID taken is searched for exactly, at the 64-bit edges too.
TEST(InfoFind, NumbersAreTakenExactlyOrRefusedWithTheirToken) {
    temp_dir dir;
    std::string path = dir.file("edges.h5");
    // Rows 1 and 2 hold the two smallest 64-bit keys, rows 3 to 5 the keys 1 to 3, and rows 6 and
    // 7 the two largest. Domain IDs at both limits are used as well, so the output columns have to
    // fit the longest numbers.
    write_file(path, [](hid_t f) {
        return result_of(f, displacement,
                         {{INT64_MIN, INT64_MIN, 2}, {5, 1, 3}, {INT64_MAX, INT64_MAX - 1, 2}});
    });
    // The range that ends at 9223372036854775807 is there because a loop that counts one past its
    // end would overflow. The refused numbers just outside the range must not be wrapped or cut to
    // the nearest limit, and a range with one side missing is not read as open-ended.
    struct find_case {
        const char* ids;
        const char* found;  // the report after its header, or null: refused
    } cases[] = {
        {"+2", " 2       5    4\n"},
        {"-0", " 0       -    -\n"},
        {"9223372036854775806:9223372036854775807",
         "9223372036854775806  9223372036854775807    6\n"
         "9223372036854775807  9223372036854775807    7\n"},
        {"-9223372036854775808",
         "-9223372036854775808  -9223372036854775808    1\n"},
        {"1e3", nullptr},
        {"2x", nullptr},
        {"x2", nullptr},
        {" 3x ", nullptr},
        {"\xd9\xa3", nullptr},
        {"\xd9\xa1", nullptr},
        {"9223372036854775808", nullptr},
        {"18446744073709551616", nullptr},
        {"-9223372036854775809:0", nullptr},
        {":5", nullptr},
        {"5:", nullptr},
        {"1\x1b[2J", nullptr},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.ids);
        run_result r = info({"--find", c.ids, path, "displacement"});
        if (c.found == nullptr) {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            // Spaces separate the IDs and are not part of a token, so " 3x " is quoted as '3x'.
            // The escape character is the only control byte in the table, so it is the only one
            // rewritten here to the form the message uses.
            std::string token = c.ids;
            while (!token.empty() && token.back() == ' ') token.pop_back();
            while (!token.empty() && token[0] == ' ') token.erase(0, 1);
            std::size_t esc = token.find('\x1b');
            if (esc != std::string::npos) token.replace(esc, 1, "\\x1b");
            EXPECT_EQ(testing_support::split_lines(r.err)[0],
                      "resquery-info: bad ID or range in --find: '" + token + "'");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // The header is cut off at its first newline instead of being compared, since its spacing
        // varies with the width of the numbers below it.
        std::string out = r.out.substr(r.out.find('\n') + 1);
        EXPECT_EQ(out, c.found);
    }
    // The other arguments its messages echo, control bytes escaped too.
    run_result kind = info({path, "quad\x1b[5m"});
    EXPECT_EQ(testing_support::split_lines(kind.err)[0], "resquery-info: unknown kind 'quad\\x1b[5m'");
    run_result option = info({"--x\x07", path});
    EXPECT_EQ(testing_support::split_lines(option.err)[0], "resquery-info: unknown option '--x\\x07'");
}
