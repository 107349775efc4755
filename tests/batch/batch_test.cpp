// resquery-batch run on fixture files: its text report against a loop of the
// real resquery over the same questions, its CSV and JSON lines read back to
// the file's exact values, malformed lines, exit statuses, a question file of
// a million lines, and a file read over HTTP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch/batch.h"
#include "batch/table_sink.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "selection_cases.h"
#include "servers.h"
#include "test_support.h"

using namespace resquery;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// With merged set, standard error goes where standard output goes and both are compared through
// run_result::out. Apart, out and err can be checked singly, but the order between a row and a
// message is lost.
run_result run_batch_tool(const std::vector<std::string>& args, bool merged = false) {
    return run_program(RESQUERY_BATCH_BINARY, args, merged);
}

// Binary mode keeps the bytes as given, which the tests of \r, NUL and control bytes rely on. The
// stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program is started on it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each line gets its own newline, so an empty list gives an empty string and can be compared with
// a stream that held nothing. The tests also join table headers with it, to compare a whole header
// at once.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// ---------------------------------------------------------------------------
// The text report against a loop of resquery

// A file of every kind: displacement contiguous, complex displacement and
// QUAD_CN chunked and compressed, QUAD4 without its index (every question of
// it fails); the domains are not consecutive and their keys differ.
const std::vector<entity_id> displacement_domains = {1, 2, 3, 5, 8};
// The order is that in which write_every_kind writes these domains. A question for `all` is
// expanded from this list and its answers are compared byte for byte, so sorting it, or changing
// only one of the two places, breaks the comparison.
const std::vector<entity_id> quad_cn_domains = {8, 2, 3};

// The ASSERT macros return from this helper only, not from the test that called it; that is also
// why it must return void. A failure here is reported, and the calling test still runs on.
void write_every_kind(const std::string& path) {
    resquery::file_handle f = fixture::create_file(path);
    ASSERT_TRUE(f.valid());
    // A row entry is a domain, its first key, its number of rows and the step between keys, 1 if
    // left out. So {2, 1, 25, 2} holds the odd keys 1 to 49 and {3, 10, 31} the keys 10 to 40,
    // which gives the random IDs both hits and misses inside a domain's span.
    std::vector<fixture::domain_rows> rows = {
        {1, 1, 50}, {2, 1, 25, 2}, {3, 10, 31}, {5, 1, 30}, {8, 1, 20}};
    // With 16 rows a chunk the 156 rows of the five domains fill ten chunks, and domain 1 alone,
    // rows 0 to 49, touches four of them. Answers therefore have to be put together across chunk
    // borders, also where a domain starts in the middle of a chunk.
    fixture::tuning small_chunks;
    small_chunks.chunk_rows = 16;
    ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                    record_traits<displacement_record>::layout, rows),
              0);
    ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT_CPLX",
                                    record_traits<displacement_cplx_record>::layout, rows,
                                    fixture::storage::chunked_deflate, true,
                                    fixture::byte_order::native, small_chunks),
              0);
    ASSERT_EQ(fixture::write_result(f.get(), "ELEMENTAL/STRESS/QUAD_CN",
                                    record_traits<quad_cn_stress_record>::layout,
                                    {{8, 1, 12}, {2, 5, 10, 3}, {3, 1, 40}},
                                    fixture::storage::chunked_deflate, true,
                                    fixture::byte_order::native, small_chunks),
              0);
    // Stored contiguous, and the last argument leaves out the index dataset. The tests count on
    // the resulting failure message, so giving this kind an index would change their expected
    // texts.
    ASSERT_EQ(fixture::write_result(f.get(), "ELEMENTAL/STRESS/QUAD4",
                                    record_traits<quad4_stress_record>::layout, rows,
                                    fixture::storage::contiguous, false),
              0);
}

// Two datasets of one kind, told apart by their paths, and each of them alone
// at the kind's own path in a file of its own, for resquery to ask.
void write_load_cases(const std::string& both, const std::string& lc1, const std::string& lc2) {
    const record_layout& layout = record_traits<displacement_record>::layout;
    const std::vector<fixture::domain_rows> rows1 = {{1, 1, 20}, {2, 1, 20}};
    // The second case differs from the first in its keys (domain 1 has 1, 4, 7 up to 58) and has a
    // domain 3 that the first lacks. An answer taken from the wrong one of the two datasets
    // therefore shows up as different rows or messages.
    const std::vector<fixture::domain_rows> rows2 = {{1, 1, 20, 3}, {2, 2, 10, 2}, {3, 1, 5}};
    {
        resquery::file_handle f = fixture::create_file(both);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/LC1/DISPLACEMENT", layout, rows1), 0);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/LC2/DISPLACEMENT", layout, rows2), 0);
    }
    resquery::file_handle f1 = fixture::create_file(lc1);
    ASSERT_EQ(fixture::write_result(f1.get(), "NODAL/DISPLACEMENT", layout, rows1), 0);
    resquery::file_handle f2 = fixture::create_file(lc2);
    ASSERT_EQ(fixture::write_result(f2.get(), "NODAL/DISPLACEMENT", layout, rows2), 0);
}

// One question of the batch and the resquery runs that answer it.
struct expected_question {
    // The whole question as the batch reads it: domains, result type and IDs, with a single space
    // after each of the first two. run_loop cuts the IDs out by those two spaces.
    std::string line;
    std::string file;         // the file resquery asks
    std::string result_type;  // as resquery is given it
    // The domains text written out one by one, in the order asked and with repeats and absent
    // domains kept, since resquery is run once for each entry.
    std::vector<entity_id> domains;
    // In resquery's messages, the path of the kind's own dataset stands for
    // the chosen one.
    std::string own_path, chosen_path;
};

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. A path inside a longer one is changed too:
// /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT becomes /INDEX/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT,
// as the batch's message about the index has it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Questions on the kind's own dataset leave both paths empty. An empty string is found at
    // every position, so without this return the loop below would replace nothing by nothing at
    // position 0 for ever.
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A random ID list: single IDs present and absent, ranges, reversed ranges,
// signed and negative numbers, as resquery reads them.
std::string random_ids(std::mt19937_64& rng) {
    std::string s;
    // The draws are taken from the engine with % and not through a standard distribution: the
    // engine's sequence is fixed by the standard, a distribution's is not, so a seed names the
    // same questions with every library.
    int tokens = 1 + static_cast<int>(rng() % 4);
    for (int t = 0; t < tokens; ++t) {
        if (t > 0) s += rng() % 3 == 0 ? "\t" : " ";
        // Both numbers lie between -5 and 64, while the fixture's keys lie between 1 and 50, so a
        // token can fall below, inside or above a domain's keys, and a range can reach over either
        // end.
        int a = static_cast<int>(rng() % 70) - 5, b = static_cast<int>(rng() % 70) - 5;
        switch (rng() % 6) {
            case 0:
            case 1:
                s += std::to_string(a);
                break;
            case 2:
            case 3:
                s += std::to_string(a < b ? a : b) + ":" + std::to_string(a < b ? b : a);
                break;
            case 4:
                // The first bound must be strictly greater. With a = 9 and b = 4 this gives 9:4;
                // with a = 4 and b = 9 it gives 10:4; with both 7 it gives 8:7, where a plain swap
                // would give 7:7, a range of one ID and not a reversed one.
                s += std::to_string(a > b ? a : b + 1) + ":" + std::to_string(a > b ? b : a);
                break;
            default:
                // Signs that both readers take: resquery's, and the batch's
                // whole numbers (which refuse abc and 12abc).
                s += rng() % 2 ? "+12" : "-0";
        }
    }
    return s;
}

// Random domains: present and absent ones, ranges, lists and all (whose
// domains are `all_domains`).
void random_domains(std::mt19937_64& rng, const std::vector<entity_id>& all_domains,
                    std::string& text, std::vector<entity_id>& domains) {
    // 1, 2, 3, 5 and 8 are domains of the fixture file; -1, 0, 4 and 100 are in none of its
    // datasets. QUAD_CN holds just 8, 2 and 3, so for it 1 and 5 are misses as well.
    const entity_id pool[] = {-1, 0, 1, 2, 3, 4, 5, 8, 100};
    auto any = [&] { return pool[rng() % (sizeof pool / sizeof pool[0])]; };
    domains.clear();
    switch (rng() % 4) {
        case 0: {
            entity_id d = any();
            text = std::to_string(d);
            domains = {d};
            break;
        }
        case 1: {
            // The range starts at 0 to 8 and spans one to five domains, never reversed, because a
            // reversed range of domains is a malformed line. Absent domains inside it stay in the
            // list: 3:5 expands to 3, 4, 5, and 4 has to produce its own message.
            entity_id a = static_cast<entity_id>(rng() % 9), b = a + static_cast<entity_id>(rng() % 5);
            text = std::to_string(a) + ":" + std::to_string(b);
            for (entity_id d = a; d <= b; ++d) domains.push_back(d);
            break;
        }
        case 2: {
            text.clear();
            int n = 2 + static_cast<int>(rng() % 3);
            for (int i = 0; i < n; ++i) {
                entity_id d = any();
                // The draws are independent, so a list such as 8,1,8 can arise. It is expected to
                // be answered in just that order, with the repeated domain answered again.
                text += (i > 0 ? "," : "") + std::to_string(d);
                domains.push_back(d);
            }
            break;
        }
        default:
            text = "all";
            domains = all_domains;
    }
}

// What a loop of resquery prints for the questions: standard output,
// standard error, and both in one file.
struct loop_output {
    std::string out, err, merged;
};

// Runs resquery once per domain of each question and strings the results together, which defines
// what the batch must print. The domains have to be walked inside the questions, since the batch
// finishes one question before the next.
loop_output run_loop(const std::vector<expected_question>& questions) {
    loop_output loop;
    for (const expected_question& q : questions)
        for (entity_id d : q.domains) {
            // The IDs are what follows the second space of the line, passed as one argument with
            // their tabs and spaces: "1:3 QUAD4 5 7:9" gives "5 7:9". That works because neither
            // the domains nor the result type may contain a space.
            std::vector<std::string> args = {q.file, std::to_string(d), q.result_type,
                                             q.line.substr(q.line.find(' ', q.line.find(' ') + 1) + 1)};
            run_result apart = run_program(RESQUERY_BINARY, args);
            // A second run is needed because the order in which rows and messages alternate cannot
            // be rebuilt from the two separate streams of the first.
            run_result merged = run_program(RESQUERY_BINARY, args, true);
            loop.out += apart.out;
            // tool_lines keeps the tool's own messages, and the same filter is applied to the
            // batch's standard error. The paths are then rewritten, as this resquery run read a
            // file where the dataset lies under the kind's own path.
            loop.err += replaced(joined(tool_lines(apart.err)), q.own_path, q.chosen_path);
            loop.merged += replaced(merged.out, q.own_path, q.chosen_path);
        }
    return loop;
}

// The batch's run of the questions (as a file, or on standard input) against
// the loop: byte for byte on standard output, the tool's own lines on
// standard error, and both streams in one file.
void expect_same_as_loop(const std::string& h5, const std::vector<expected_question>& questions,
                         const std::string& dir) {
    std::string lines;
    for (const expected_question& q : questions) lines += q.line + "\n";
    const std::string questions_file = dir + "/questions.txt";
    write_text(questions_file, lines);
    loop_output loop = run_loop(questions);

    run_result apart = run_batch_tool({h5, questions_file});
    EXPECT_EQ(apart.status, batch_all_asked) << apart.err;
    EXPECT_EQ(apart.out, loop.out) << lines;
    EXPECT_EQ(joined(tool_lines(apart.err)), loop.err) << lines;

    // This run checks the interleaving of the two streams: a batch that buffered its rows and sent
    // messages at once would pass the comparison above and fail here.
    run_result merged = run_batch_tool({h5, questions_file}, true);
    EXPECT_EQ(merged.status, batch_all_asked);
    EXPECT_EQ(merged.out, loop.merged) << lines;

    // The shell sets $0 to the batch program, $1 to the HDF5 file and $2 to the questions, so no
    // path has to be quoted into the script. The operand - makes the tool read the questions from
    // standard input.
    run_result piped = run_program(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" - < \"$2\"", RESQUERY_BATCH_BINARY, h5, questions_file});
    EXPECT_EQ(piped.out, loop.out);
}

TEST(BatchText, RandomQuestionsOfEveryKindAsALoopOfResqueryPrintsThem) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    // The result types are spelled in different ways on purpose: a path with slashes, the same
    // with underscores, and the last name alone. Each has to select its kind just as it does for
    // resquery.
    const char* types[] = {"NODAL/DISPLACEMENT", "NODAL_DISPLACEMENT_CPLX",
                           "ELEMENTAL/STRESS/QUAD_CN", "QUAD4"};
    // Fixed seeds make a failure repeatable, and the trace below names the seed that led to it.
    // Each seed gives one questions file of 14 lines.
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed);
        std::vector<expected_question> questions;
        for (int i = 0; i < 14; ++i) {
            expected_question q;
            q.file = h5;
            q.result_type = types[rng() % 4];
            // What `all` stands for depends on the dataset, so the list must be chosen before
            // random_domains expands it. DISPLACEMENT and DISPLACEMENT_CPLX share the first list
            // because they are written from the same rows.
            std::vector<entity_id> all = displacement_domains;
            if (q.result_type == "ELEMENTAL/STRESS/QUAD_CN") all = quad_cn_domains;
            std::string domains;
            random_domains(rng, all, domains, q.domains);
            // QUAD4 has no index: `all` fails once, as any one domain of it does.
            if (q.result_type == "QUAD4" && domains == "all") q.domains = {0};
            q.line = domains + " " + q.result_type + " " + random_ids(rng);
            questions.push_back(q);
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_same_as_loop(h5, questions, dir.path);
    }
}

TEST(BatchText, ADatasetChosenByItsPathAmongTwoOfTheSameName) {
    temp_dir dir;
    const std::string both = dir.file("cases.h5"), lc1 = dir.file("lc1.h5"), lc2 = dir.file("lc2.h5");
    write_load_cases(both, lc1, lc2);
    std::mt19937_64 rng(7);
    std::vector<expected_question> questions;
    for (int i = 0; i < 12; ++i) {
        expected_question q;
        bool first = rng() % 2 == 0;
        const std::string name = first ? "NODAL/LC1/DISPLACEMENT" : "NODAL/LC2/DISPLACEMENT";
        q.file = first ? lc1 : lc2;
        // resquery is given the kind's plain name and a file in which the wanted dataset is the
        // one of that kind, while the batch is given the full path in the file with both. The two
        // path fields then bring resquery's messages to the batch's wording.
        q.result_type = "NODAL/DISPLACEMENT";
        q.own_path = "/KORVELD/RESULT/NODAL/DISPLACEMENT";
        q.chosen_path = "/KORVELD/RESULT/" + name;
        std::string domains;
        // The first load case has no domain 3, so `all` expands differently for the two.
        random_domains(rng, first ? std::vector<entity_id>{1, 2} : std::vector<entity_id>{1, 2, 3},
                       domains, q.domains);
        q.line = domains + " " + q.chosen_path + " " + random_ids(rng);
        questions.push_back(q);
    }
    expect_same_as_loop(both, questions, dir.path);

    // A path where there is no dataset is the question's failure, named by
    // the path asked for.
    write_text(dir.file("q"), "1 /KORVELD/RESULT/NODAL/LC3/DISPLACEMENT 1\n");
    run_result r = run_batch_tool({both, dir.file("q")});
    // A dataset that is not there counts as an answered question, not as a malformed line, so the
    // status stays that of a run in which everything could be asked.
    EXPECT_EQ(r.status, batch_all_asked);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No dataset with name /KORVELD/RESULT/NODAL/LC3/DISPLACEMENT was found\n");
}

// ---------------------------------------------------------------------------
// CSV and JSON lines read back

// Records of random bytes (reals of every bit pattern, TERM of any byte),
// their keys 1..n in order so that they can be found.
template <class R>
std::vector<R> findable_random_records(std::size_t n, std::uint64_t seed) {
    // Random bytes reach values that a regular pattern would miss, such as NaNs, infinities,
    // subnormals, and quotes or line breaks inside text. Only the first eight bytes of each record
    // are overwritten, so that the question 1:300 finds the records in file order.
    std::vector<R> rows = testing_support::random_records<R>(n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        entity_id key = static_cast<entity_id>(i) + 1;
        std::memcpy(&rows[i], &key, sizeof key);  // the key is the first field
    }
    return rows;
}

// Tied to the ranges 1:300 in all_kinds_questions, and used by the JSON test to tell from a line's
// number which kind it belongs to. Change the two together, or rows are missed or counted to the
// wrong table.
const std::size_t random_rows = 300;

// The records as they were written, kept in memory to be the expected values. The tests compare
// the printed text with these and do not read the file back themselves.
struct random_file {
    std::vector<displacement_record> displacement;
    std::vector<displacement_cplx_record> cplx;
    std::vector<quad4_stress_record> quad4;
    std::vector<quad_cn_stress_record> quad_cn;
};

template <class R>
void write_random(hid_t f, const std::vector<R>& rows) {
    const result_kind_info& kind = kind_of<R>();
    ASSERT_EQ(fixture::write_records(f, fixture::result_path(kind.canonical_name), rows.data(),
                                     rows.size()),
              0);
    // One index entry declares the whole dataset, from row 0 through its last row, to be domain 1.
    // The DOMAIN_ID inside the records is left random and is checked as a plain value.
    index_record index{1, 0, static_cast<entity_id>(rows.size())};
    ASSERT_EQ(fixture::write_index(f, kind.canonical_name, &index, 1), 0);
}

random_file write_random_file(const std::string& path) {
    random_file r;
    r.displacement = findable_random_records<displacement_record>(random_rows, 11);
    r.cplx = findable_random_records<displacement_cplx_record>(random_rows, 12);
    r.quad4 = findable_random_records<quad4_stress_record>(random_rows, 13);
    r.quad_cn = findable_random_records<quad_cn_stress_record>(random_rows, 14);
    resquery::file_handle f = fixture::create_file(path);
    write_random(f.get(), r.displacement);
    write_random(f.get(), r.cplx);
    write_random(f.get(), r.quad4);
    write_random(f.get(), r.quad_cn);
    return r;
}

// The same double, bit for bit; any NaN for a NaN (text has no payloads).
void expect_same_real(const std::string& text, double stored) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The number must use up the whole text, so something like 1.5x or a stray blank is a failure
    // and not a shortened value.
    ASSERT_EQ(*end, '\0') << text;
    if (std::isnan(stored)) {
        EXPECT_TRUE(std::isnan(v)) << text;
        return;
    }
    // Comparing the bits tells -0.0 from 0.0, which == takes as equal, and catches an error in the
    // last digit that a comparison with a tolerance would let pass.
    std::uint64_t a, b;
    std::memcpy(&a, &v, 8);
    std::memcpy(&b, &stored, 8);
    EXPECT_EQ(a, b) << text << " for " << stored;
}

// The elements of a record in field order, as text, checked against its bytes.
void expect_record(const record_layout& layout, const void* record,
                   const std::vector<std::string>& elements) {
    // Walks the layout's fields and the flat list of texts side by side, with e counting over all
    // fields. A displacement record takes eight elements: the ID, six VALUES and the DOMAIN_ID.
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    std::size_t e = 0;
    for (unsigned f = 0; f < layout.field_count; ++f) {
        const field_layout& field = layout.fields[f];
        for (unsigned i = 0; i < field.count; ++i, ++e) {
            // Stops at the first element that is not there, before the vector is read past its
            // end. The comparison after the loops catches the opposite case, more elements than
            // the record has.
            ASSERT_LT(e, elements.size());
            // An element takes eight bytes whatever its kind, integer, real or text, so element i
            // of a field lies 8 * i behind the field's offset. The bytes are copied out with
            // memcpy, as they need not be aligned for the type.
            const unsigned char* at = bytes + field.offset + 8 * i;
            if (field.kind == atom_kind::integer) {
                entity_id v;
                std::memcpy(&v, at, 8);
                EXPECT_EQ(elements[e], std::to_string(v)) << field.name;
            } else if (field.kind == atom_kind::real) {
                double v;
                std::memcpy(&v, at, 8);
                expect_same_real(elements[e], v);
            } else {
                // A text field can fill its eight bytes with no NUL at the end, so the length is
                // bounded by 8. If there is a NUL, what follows it is not part of the text: the
                // bytes A, B, NUL, C are expected as AB.
                const char* text = reinterpret_cast<const char*>(at);
                EXPECT_EQ(elements[e], std::string(text, strnlen(text, 8))) << field.name;
            }
        }
    }
    EXPECT_EQ(e, elements.size());
}

// RFC 4180 rows: quoted fields may hold commas, quotes (doubled) and line
// breaks.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    // Rows cannot be found by splitting at newlines, since a random TERM may contain one inside
    // quotes. The parser therefore goes byte by byte and remembers whether it is inside a quoted
    // field.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one. In "a""b" the second
            // quote is followed by another, so both are consumed and one is kept, giving a"b; a
            // quote followed by something else ends the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n') {
            row.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
        } else {
            cell += c;
        }
    }
    // A row is stored when its newline is read. Anything left over means that the output was cut
    // off, ended without a newline or left a quote open.
    EXPECT_TRUE(row.empty() && cell.empty() && !quoted) << "a partial last row";
    return rows;
}

// One JSON line of the batch: members whose values are numbers (as
// written), strings (unescaped), null, or arrays of numbers and strings.
struct json_member {
    std::string name;
    std::vector<std::string> values;  // one unless an array
    bool array = false;
};

// Expects i at the opening quote and leaves it just behind the closing one, with the unescaped
// text appended to out. False means that there was no string here, or that it held a raw control
// byte or a byte from 0x80 up.
bool json_string(const std::string& s, std::size_t& i, std::string& out) {
    if (s[i] != '"') return false;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) >= 0x80)
            return false;  // every such byte is escaped
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        char e = s[++i];
        if (e == 'u') {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            // Any other escape stands for the character after the backslash, which is right for \"
            // and \\. A short form such as \n would come out as the letter n and fail the
            // comparison with the record.
            out += e;
        }
    }
    ++i;
    return true;
}

// Values without quotes are kept as the text they were written in, up to the next comma or
// bracket. That lets null, NaN and -Infinity through, and leaves the exact spelling of a number
// for the caller to check.
bool json_scalar(const std::string& s, std::size_t& i, std::string& out) {
    if (s[i] == '"') return json_string(s, i, out);
    std::size_t end = s.find_first_of(",]}", i);
    out = s.substr(i, end - i);
    i = end;
    return !out.empty();
}

// Members are returned in the order written and not as a map, because the tests also check that
// domain and kind come first. An array such as [51,52] becomes one member with two values.
std::vector<json_member> json_line(const std::string& s) {
    std::vector<json_member> members;
    std::size_t i = 0;
    EXPECT_EQ(s[i++], '{');
    while (i < s.size() && s[i] != '}') {
        json_member m;
        EXPECT_TRUE(json_string(s, i, m.name)) << s;
        EXPECT_EQ(s[i++], ':') << s;
        if (s[i] == '[') {
            m.array = true;
            ++i;
            while (s[i] != ']') {
                std::string v;
                EXPECT_TRUE(json_scalar(s, i, v)) << s;
                m.values.push_back(v);
                if (s[i] == ',') ++i;
            }
            ++i;
        } else {
            std::string v;
            EXPECT_TRUE(json_scalar(s, i, v)) << s;
            m.values.push_back(v);
        }
        members.push_back(m);
        if (s[i] == ',') ++i;
    }
    // i must now stand on the closing brace, and that brace must be the last character, so a line
    // with text after its object is refused.
    EXPECT_EQ(i + 1, s.size()) << s;
    return members;
}

// The records a table gives for a kind: for each row, its elements after
// the domain and the kind.
template <class R>
void expect_records(const std::vector<R>& rows,
                    const std::vector<std::vector<std::string>>& elements) {
    // The counts are compared first, and a difference ends the helper, because the loop indexes
    // both vectors by the same row number.
    ASSERT_EQ(elements.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        expect_record(record_traits<R>::layout, &rows[i], elements[i]);
    }
}

const char all_kinds_questions[] =
    "1 NODAL/DISPLACEMENT 1:300\n"
    "1 NODAL/DISPLACEMENT_CPLX 1:300\n"
    "1 QUAD4 1:300\n"
    "1 QUAD_CN 1:300\n";

// The four kinds' tables, in the order of all_kinds_questions, against the
// random file's records.
void expect_every_kind(const random_file& file,
                       const std::vector<std::vector<std::vector<std::string>>>& tables) {
    // Takes for granted that there are four tables. The CSV test asserts that number before the
    // call, and the JSON test creates its vector with four.
    expect_records(file.displacement, tables[0]);
    expect_records(file.cplx, tables[1]);
    expect_records(file.quad4, tables[2]);
    expect_records(file.quad_cn, tables[3]);
}

TEST(BatchTables, CsvReadsBackToTheFilesExactValues) {
    temp_dir dir;
    const std::string h5 = dir.file("random.h5");
    random_file file = write_random_file(h5);
    write_text(dir.file("q"), all_kinds_questions);
    run_result r = run_batch_tool({"--format", "csv", h5, dir.file("q")});
    ASSERT_EQ(r.status, batch_all_asked) << r.err;
    EXPECT_EQ(r.err, "");

    // A header before each kind's rows, naming the columns.
    std::vector<std::vector<std::string>> rows = csv_rows(r.out);
    std::vector<std::vector<std::vector<std::string>>> tables;
    std::vector<std::vector<std::string>> headers;
    for (const std::vector<std::string>& row : rows) {
        // A first cell of "domain" can only be a header, as the data rows have the domain's number
        // there. Each header opens a new table, to which the following rows are added.
        if (row[0] == "domain") {
            headers.push_back(row);
            tables.emplace_back();
            continue;
        }
        ASSERT_FALSE(tables.empty());
        EXPECT_EQ(row[0], "1");
        // The first two cells, domain and kind, are dropped, so that the rest lines up with the
        // record's own fields as expect_record walks them.
        tables.back().push_back(std::vector<std::string>(row.begin() + 2, row.end()));
    }
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(joined(headers[0]),
              joined({"domain", "kind", "ID", "VALUES_0", "VALUES_1", "VALUES_2", "VALUES_3",
                      "VALUES_4", "VALUES_5", "DOMAIN_ID"}));
    // The sum is the QUAD_CN header spelled out: domain and kind, then the key, TERM, five GRID
    // columns, forty more and a last one, 50 in all. Elements of an array field get a numbered
    // column each; a scalar field keeps its bare name.
    EXPECT_EQ(headers[3].size(), 2u + 1 + 1 + 5 + 40 + 1);
    EXPECT_EQ(headers[3][3], "TERM");
    EXPECT_EQ(headers[3][4], "GRID_0");
    EXPECT_EQ(rows[1][1], "NODAL/DISPLACEMENT");
    expect_every_kind(file, tables);
}

TEST(BatchTables, JsonLinesReadBackToTheFilesExactValues) {
    temp_dir dir;
    const std::string h5 = dir.file("random.h5");
    random_file file = write_random_file(h5);
    write_text(dir.file("q"), all_kinds_questions);
    run_result r = run_batch_tool({"--format=jsonl", h5, dir.file("q")});
    ASSERT_EQ(r.status, batch_all_asked) << r.err;
    EXPECT_EQ(r.err, "");

    // The four tables exist from the start because a JSON line has no header to open one. Even a
    // kind with no lines at all would then be noticed, as an empty table.
    std::vector<std::vector<std::vector<std::string>>> tables(4);
    const char* kinds[] = {"NODAL/DISPLACEMENT", "NODAL/DISPLACEMENT_CPLX",
                           "ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRESS/QUAD_CN"};
    std::size_t lines = 0;
    // Splitting at newlines is possible here, unlike for CSV, because a newline within a JSON
    // string has to be escaped, so that a record is one line whatever bytes its text holds.
    for (const std::string& line : testing_support::split_lines(r.out)) {
        std::vector<json_member> m = json_line(line);
        ASSERT_GE(m.size(), 3u);
        EXPECT_EQ(m[0].name, "domain");
        EXPECT_EQ(m[0].values[0], "1");
        EXPECT_EQ(m[1].name, "kind");
        std::size_t k = lines++ / random_rows;
        ASSERT_LT(k, 4u);
        EXPECT_EQ(m[1].values[0], kinds[k]);
        std::vector<std::string> elements;
        // Array members are flattened into the list, which gives the same sequence of elements as
        // a CSV row after its first two cells and lets both tests share expect_every_kind.
        for (std::size_t i = 2; i < m.size(); ++i)
            elements.insert(elements.end(), m[i].values.begin(), m[i].values.end());
        tables[k].push_back(elements);
    }
    expect_every_kind(file, tables);
}

TEST(BatchTables, MissesAndFailuresInEachForm) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    write_text(dir.file("q"),
               "1 NODAL/DISPLACEMENT 49:52 7\n"
               "4 NODAL/DISPLACEMENT 1\n"
               "all QUAD4 1\n"
               "3 NODAL/DISPLACEMENT 10\n");
    run_result csv = run_batch_tool({"--format", "csv", h5, dir.file("q")});
    EXPECT_EQ(csv.status, batch_all_asked);
    // The rows come in the order asked, 49, 50 and then 7, not sorted by key. Misses and failures
    // leave no trace in the CSV table; they go to standard error with resquery's wording, whose
    // spelling and trailing blank belong to the comparison.
    EXPECT_EQ(testing_support::split_lines(csv.out),
              (std::vector<std::string>{
                  "domain,kind,ID,VALUES_0,VALUES_1,VALUES_2,VALUES_3,VALUES_4,VALUES_5,DOMAIN_ID",
                  "1,NODAL/DISPLACEMENT,49,49.0625,-49.1875,49.3125,-49.4375,49.5625,-49.6875,1",
                  "1,NODAL/DISPLACEMENT,50,50.0625,-50.1875,50.3125,-50.4375,50.5625,-50.6875,1",
                  "1,NODAL/DISPLACEMENT,7,7.0625,-7.1875,7.3125,-7.4375,7.5625,-7.6875,1",
                  "3,NODAL/DISPLACEMENT,10,10.0625,-10.1875,10.3125,-10.4375,10.5625,-10.6875,3"}));
    EXPECT_EQ(csv.err,
              "Cannot find record of id 51 from dataset \n"
              "Cannot find record of id 52 from dataset \n"
              "No domain 4 found in the damain index dataset "
              "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n"
              "No dataset with name /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4 was found\n");

    run_result json = run_batch_tool({"--format", "jsonl", h5, dir.file("q")});
    EXPECT_EQ(json.status, batch_all_asked);
    // In JSON lines the misses and errors are objects on standard output, in their place among the
    // records, so nothing may remain for standard error.
    EXPECT_EQ(json.err, "");
    std::vector<std::string> lines = testing_support::split_lines(json.out);
    // Traced through the questions: records 49 and 50, the run of misses 51 to 52, record 7, the
    // error of domain 4, the error of QUAD4, and record 10 of domain 3. `missing` holds the first
    // and the last ID of the run.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "{\"domain\":1,\"kind\":\"NODAL/DISPLACEMENT\",\"missing\":[51,52]}");
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // line begins with the text. The same form is used in the other tests.
    EXPECT_EQ(lines[3].rfind("{\"domain\":1,\"kind\":\"NODAL/DISPLACEMENT\",\"ID\":7,", 0), 0u);
    // The domain is null because `all` fails before there is any domain to name, whereas the
    // failure of domain 4 carries its number.
    EXPECT_EQ(lines[5],
              "{\"domain\":null,\"kind\":\"ELEMENTAL/STRESS/QUAD4\",\"error\":\"No dataset with "
              "name /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4 was found\"}");
    EXPECT_EQ(lines[4],
              "{\"domain\":4,\"kind\":\"NODAL/DISPLACEMENT\",\"error\":\"No domain 4 found in the "
              "damain index dataset /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\"}");
}

// ---------------------------------------------------------------------------
// Malformed lines and exit statuses

struct malformed_case {
    const char* line;
    const char* message;  // after "resquery-batch: line 2: "; null: not malformed
};

// Bounds are treated differently in the two places: 5:3 as domains is malformed, while a reversed
// range of IDs, as random_ids makes them, is accepted. A \r counts as blank space, so a line whose
// IDs are just tabs, blanks and \r has none.
const malformed_case malformed_cases[] = {
    {"abc NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: abc"},
    {"1.5 NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: 1.5"},
    {"5:3 NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: 5:3"},
    {"1,,2 NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: 1,,2"},
    {"1: NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: 1:"},
    {"ALL NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: ALL"},
    {"9223372036854775808 NODAL/DISPLACEMENT 1",
     "the domains are not a number, a range, a list or all: 9223372036854775808"},
    {"1", "no result type"},
    {"1 BOGUS 1", "the result type selects no kind: BOGUS"},
    {"1 nodal/displacement 1", "the result type selects no kind: nodal/displacement"},
    {"1 NODAL/DISPLACEMENT", "no IDs"},
    {"1 NODAL/DISPLACEMENT \t \r", "no IDs"},
    // IDs read whole, each refused token named.
    {"1 NODAL/DISPLACEMENT 1e3", "in the IDs, '1e3' is not a signed decimal integer"},
    {"1 NODAL/DISPLACEMENT 2 abc", "in the IDs, 'abc' is not a signed decimal integer"},
    {"1 NODAL/DISPLACEMENT 1:4:6", "in the IDs, '1:4:6' is not a signed decimal integer"},
    {"1 NODAL/DISPLACEMENT :5", "in the IDs, ':5' is a range with an empty bound"},
    {"1 NODAL/DISPLACEMENT 99999999999999999999",
     "in the IDs, '99999999999999999999' is beyond the signed 64-bit range"},
    {"1 NODAL/DISPLACEMENT 7\x1b[2J", "in the IDs, '7\\x1b[2J' is not a signed decimal integer"},
    {"2x NODAL/DISPLACEMENT 1", "the domains are not a number, a range, a list or all: 2x"},
    {"1 BOGUS\x7f 1", "the result type selects no kind: BOGUS\\x7f"},
    // Not malformed: answered, or skipped.
    {"-9223372036854775808 NODAL/DISPLACEMENT 1", nullptr},
    {"+3 NODAL/DISPLACEMENT -0 +5", nullptr},
    // A path that names nothing: its failure (BatchSelection has its message).
    {"1 /KORVELD/RESULT/NODAL/VELOCITY 1", nullptr},
    {"  # a comment", nullptr},
    {"", nullptr},
    {" \t ", nullptr},
};

TEST(BatchInput, AMalformedLineIsNamedAndTheOthersAreAnswered) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    const std::string answer =
        "Row range of domain 1,  1 50\nID, VALUES, DOMAIN\n"
        "2, 2.0625 -2.1875 2.3125  -2.4375 2.5625 -2.6875, 1\n";
    for (const malformed_case& c : malformed_cases) {
        SCOPED_TRACE(c.line);
        write_text(dir.file("q"), std::string("1 NODAL/DISPLACEMENT 2\n") + c.line +
                                      "\n1 NODAL/DISPLACEMENT 2\n");
        run_result r = run_batch_tool({h5, dir.file("q")});
        if (c.message != nullptr) {
            EXPECT_EQ(r.status, batch_malformed_line);
            EXPECT_EQ(r.out, answer + answer);
            EXPECT_EQ(r.err, std::string("resquery-batch: line 2: ") + c.message + "\n");
        } else {
            EXPECT_EQ(r.status, batch_all_asked) << r.err;
            // The line in the middle may print an answer of its own or nothing, so just the
            // beginning and the end of the output are compared with the known answer.
            EXPECT_EQ(r.out.substr(0, answer.size()), answer);
            EXPECT_EQ(r.out.substr(r.out.size() - answer.size()), answer);
        }
    }
}

TEST(BatchInput, ExitStatusesAndMessages) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    write_text(dir.file("q"), "1 NODAL/DISPLACEMENT 2\n");
    const std::string q = dir.file("q");
    // A first line of 64 MiB and one byte (a sparse file of zeros), then a
    // question: the line is named, the question answered.
    const std::string long_q = dir.file("long");
    {
        const int fd = open(long_q.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const char tail[] = "\n1 NODAL/DISPLACEMENT 2\n";
        // Extending the file leaves a hole that reads as zeros, so the 67,108,865 bytes need not
        // be written. The offset is still 0 after that, hence the seek to the end before the
        // question is appended; without it the question would overwrite the start.
        ASSERT_EQ(ftruncate(fd, (off_t{64} << 20) + 1), 0);
        ASSERT_EQ(lseek(fd, 0, SEEK_END), (off_t{64} << 20) + 1);
        // sizeof counts the NUL that ends the literal, which must not get into the file, so one
        // byte is taken off.
        ASSERT_EQ(write(fd, tail, sizeof tail - 1), static_cast<ssize_t>(sizeof tail - 1));
        close(fd);
    }
    // The two texts are beginnings, not whole outputs, except that an empty one means that the
    // stream must be empty. The cases place options before, between and after the operands, and
    // give values both attached and apart, as all these forms are accepted.
    struct exit_case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err_start;
    } cases[] = {
        {{}, batch_usage, "", "resquery-batch: no h5_file\nUsage: resquery-batch "},
        {{h5, q, q}, batch_usage, "", "resquery-batch: too many operands\n"},
        {{"--format", "xml", h5, q}, batch_usage, "", "resquery-batch: unknown format 'xml'"},
        {{h5, q, "--format"}, batch_usage, "", "resquery-batch: option '--format' needs a value"},
        {{"-x", h5, q}, batch_usage, "", "resquery-batch: unknown option '-x'"},
        {{"-j", "0", h5, q}, batch_usage, "",
         "resquery-batch: invalid number of jobs '0' (a whole number from 1 to 1024)\n"},
        {{"--jobs=2x", h5, q}, batch_usage, "", "resquery-batch: invalid number of jobs '2x'"},
        {{"-j1025", h5, q}, batch_usage, "", "resquery-batch: invalid number of jobs '1025'"},
        {{h5, q, "--jobs"}, batch_usage, "", "resquery-batch: option '--jobs' needs a value"},
        {{"-j3", h5, q}, batch_all_asked, "Row range of domain 1,", ""},
        {{h5, "--jobs", "1024", q}, batch_all_asked, "Row range of domain 1,", ""},
        {{"--help"}, batch_all_asked, "Usage: resquery-batch [--format text|csv|jsonl] h5_file", ""},
        {{h5, "--version"}, batch_all_asked, "resquery-batch ", ""},
        {{dir.file("none.h5"), q}, batch_cannot_open, "",
         "resquery-batch: Cannot open hdf5 file " + dir.file("none.h5") + "\n"},
        {{h5, dir.file("none.txt")}, batch_cannot_open, "",
         "resquery-batch: cannot open questions file " + dir.file("none.txt") +
             ": No such file or directory\n"},
        {{h5, q, "--format", "csv"}, batch_all_asked, "domain,kind,ID,", ""},
        {{"--", h5, q}, batch_all_asked, "Row range of domain 1,", ""},
        {{h5, long_q}, batch_malformed_line, "Row range of domain 1,",
         "resquery-batch: line 1: longer than 64 MiB, or more than memory holds: not read\n"},
    };
    for (const exit_case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        run_result r = run_batch_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start.empty()) {
            EXPECT_EQ(r.out, "");
        }
        std::string own_err = joined(tool_lines(r.err));
        EXPECT_EQ(own_err.substr(0, c.err_start.size()), c.err_start) << r.err;
        // Here the unfiltered standard error is checked, so a run that should be silent may not
        // print diagnostics of the HDF5 library either.
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(BatchInput, AReportThatCannotBeWrittenEndsTheRunWithItsStatus) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    write_text(dir.file("q"), "all NODAL/DISPLACEMENT 1:50\n");
    for (const char* format : {"text", "csv", "jsonl"}) {
        // On Linux every write to /dev/full fails with ENOSPC. The exec makes the batch replace
        // the shell, so that the status is the batch's own and the shell adds no text.
        run_result r = run_program("/bin/sh", {"-c", "exec \"$0\" --format \"$1\" \"$2\" \"$3\" >/dev/full",
                                               RESQUERY_BATCH_BINARY, format, h5, dir.file("q")});
        EXPECT_EQ(r.status, batch_write_failed) << format;
        EXPECT_EQ(r.err, "resquery-batch: Cannot write the report: No space left on device\n");
    }
}

// ---------------------------------------------------------------------------
// A million questions in bounded memory

struct counted_run {
    // Stays -1 if the pipe could not be made, a value that no finished program yields, so the
    // caller's comparison of the status fails.
    int status = -1;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::string err;
    long max_rss_kib = 0;
};

// Runs resquery-batch with its standard output read through a pipe and
// counted, not kept, and its peak memory taken from the kernel.
counted_run run_counted(const std::vector<std::string>& args, const std::string& err_path) {
    // The output is read to its end before the child is waited for. The other order would hang: a
    // child that has filled the pipe blocks in its write and never exits.
    counted_run c;
    int fds[2];
    if (pipe(fds) != 0) return c;
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fds[1], 1);
        dup2(err, 2);
        // The child gives up the reading end, which belongs to the parent. Were it still open
        // there, the pipe would keep a reader even after the parent had gone, and the child's
        // writes would block and not fail.
        close(fds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RESQUERY_BATCH_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RESQUERY_BATCH_BINARY, argv.data());
        // Reached only if the program could not be started. _exit skips the exit handlers and
        // stdio buffers copied from the test process, which would otherwise run or be printed a
        // second time; 127 is the shell's status for a command that was not found.
        _exit(127);
    }
    // The parent must close its copy of the writing end, because read reports the end of the pipe
    // only when the last writer has closed it. With the copy open the loop below would wait for
    // ever.
    close(fds[1]);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(fds[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        c.bytes += static_cast<std::uint64_t>(n);
        for (ssize_t i = 0; i < n; ++i) c.lines += buffer[static_cast<std::size_t>(i)] == '\n';
    }
    close(fds[0]);
    int wstatus = 0;
    struct rusage usage;
    // wait4 returns the usage of this one child. getrusage for children would give the largest
    // peak among those waited for so far, so an earlier test's program could spoil the figure.
    wait4(pid, &wstatus, 0, &usage);
    // A program killed by a signal is shown as 128 plus the signal's number, as a shell does, so
    // that a crash cannot be taken for an exit status of the tool. On Linux ru_maxrss, read next,
    // is in KiB.
    c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    c.max_rss_kib = usage.ru_maxrss;
    c.err = testing_support::read_file(err_path);
    return c;
}

TEST(BatchScale, AMillionQuestionsAndAMegabyteLineInBoundedMemory) {
    temp_dir dir;
    const std::string h5 = dir.file("small.h5");
    {
        resquery::file_handle f = fixture::create_file(h5);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}),
                  0);
    }
    const std::string q = dir.file("million.txt");
    {
        std::FILE* f = std::fopen(q.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The questions run through domains 1 to 3 and IDs 1 to 10, which all exist: i = 13 asks
        // for ID 4 of domain 2. With no misses, standard error stays empty and the number of lines
        // can be computed exactly.
        const std::size_t questions = 1000000;
        for (std::size_t i = 0; i < questions; ++i)
            std::fprintf(f, "%zu NODAL/DISPLACEMENT %zu\n", i % 3 + 1, i % 10 + 1);
        // One line of 300,000 IDs, far beyond what one argument may hold.
        std::fputs("2 NODAL/DISPLACEMENT", f);
        for (int i = 0; i < 300000; ++i) std::fputs(" 4", f);
        std::fputs("\n", f);
        std::fclose(f);
    }
    counted_run r = run_counted({h5, q}, dir.file("err"));
    EXPECT_EQ(r.status, batch_all_asked) << r.err;
    EXPECT_EQ(r.err, "");
    // Three lines a question, two and an ID's for the long one.
    EXPECT_EQ(r.lines, 3u * 1000000u + 2u + 300000u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory (and AddressSanitizer's quarantine of
    // freed blocks, up to 256 MiB, and each thread's caches, with a worker
    // for every core) are not the program's.
    const long bound_kib = 768L * 1024;
#else
    // The limit of 48 MiB is fixed and does not grow with the number of questions, so a reader
    // that kept the answers until the end would exceed it.
    const long bound_kib = 48L * 1024;
#endif
    EXPECT_LT(r.max_rss_kib, bound_kib) << "peak memory in KiB";
}

TEST(BatchScale, QuestionsFromAPipeAreAnsweredOneByOne) {
    // A program that writes a question and waits for its answer before the
    // next gets it, not a pipe buffer's worth later.
    // With one worker and with eight: a line is read only when the answers
    // before it are written, or when it is there to read without waiting.
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    for (const char* jobs : {"--jobs=1", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        int to_child[2], from_child[2];
        ASSERT_EQ(pipe(to_child), 0);
        ASSERT_EQ(pipe(from_child), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            // The child must drop its copy of the end that the questions are written to. Otherwise
            // it would itself be a writer of its own standard input and would not see the end when
            // the parent closes the pipe.
            close(to_child[1]);
            close(from_child[0]);
            // No questions operand is given, and the tool then reads standard input, as it does
            // for -. The cast makes the end marker a real pointer, since a bare 0 passed through
            // variable arguments could have the wrong size.
            execl(RESQUERY_BATCH_BINARY, RESQUERY_BATCH_BINARY, "--format=csv", jobs, h5.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        // Writes one question and collects output until the expected number of lines has come. The
        // question's pipe stays open meanwhile, so a tool that waits for more input before
        // answering runs into the time limit and returns too little text.
        auto answer = [&](const std::string& question, std::size_t lines) {
            EXPECT_EQ(write(to_child[1], question.data(), question.size()),
                      static_cast<ssize_t>(question.size()));
            std::string got;
            while (std::count(got.begin(), got.end(), '\n') < static_cast<long>(lines)) {
                struct pollfd p = {from_child[0], POLLIN, 0};
                // Without a limit a missing answer would hang the whole test run. The limit
                // applies to each wait, not to the question as a whole; after it, what has come so
                // far is returned and the comparison fails.
                if (poll(&p, 1, 10000) != 1) break;  // no answer in ten seconds
                char buffer[4096];
                ssize_t n = read(from_child[0], buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            return got;
        };
        EXPECT_EQ(answer("1 NODAL/DISPLACEMENT 2\n", 2),
                  "domain,kind,ID,VALUES_0,VALUES_1,VALUES_2,VALUES_3,VALUES_4,VALUES_5,DOMAIN_ID\n"
                  "1,NODAL/DISPLACEMENT,2,2.0625,-2.1875,2.3125,-2.4375,2.5625,-2.6875,1\n");
        // One line is expected where the first question gave two: the kind is the same, so the CSV
        // header is not repeated.
        EXPECT_EQ(answer("3 NODAL/DISPLACEMENT 10\n", 1),
                  "3,NODAL/DISPLACEMENT,10,10.0625,-10.1875,10.3125,-10.4375,10.5625,-10.6875,3\n");
        // Closing the pipe is what tells the child that there are no more questions. It has to
        // come before waitpid, or the two processes would wait for each other.
        close(to_child[1]);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(from_child[0]);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == batch_all_asked);
    }
}

// ---------------------------------------------------------------------------
// A file over HTTP

TEST(BatchRemote, AFileOverHttpAnswersAsTheLocalOne) {
#ifndef RESQUERY_HAVE_CURL
    GTEST_SKIP() << "this build has no HTTP client (libcurl)";
#endif
    temp_dir dir;
    const std::string root = dir.file("www");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "'").c_str()), 0);
    const std::string h5 = root + "/kinds.h5";
    write_every_kind(h5);
    remote_testing::nginx_server server;
    // A machine where the server cannot be started skips the test with the reason and does not
    // fail it.
    if (!server.start(dir.file("nginx"), root)) GTEST_SKIP() << server.problem;
    write_text(dir.file("q"),
               "all NODAL/DISPLACEMENT 1 7 49:52\n"
               "2:4 QUAD_CN 5:9\n"
               "1,8 NODAL/DISPLACEMENT_CPLX 20\n"
               "all QUAD4 1\n");
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        // The local run is the reference, so the expected text need not be written down here. The
        // questions mix hits, misses, an absent domain and a failing dataset, so that messages are
        // compared as well as rows.
        run_result local = run_batch_tool({"--format", format, h5, dir.file("q")});
        run_result remote = run_batch_tool({"--format", format, server.url("kinds.h5"), dir.file("q")});
        EXPECT_EQ(remote.status, batch_all_asked) << remote.err;
        // Without this check two runs that both printed nothing would count as equal.
        EXPECT_FALSE(local.out.empty());
        EXPECT_EQ(remote.out, local.out);
        EXPECT_EQ(joined(tool_lines(remote.err)), joined(tool_lines(local.err)));
    }
}

// ---------------------------------------------------------------------------
// The dataset a result type names

// The table of selection_cases.h, each a question of its own: what resquery
// prints for the dataset chosen, or the choice's message, or a malformed line.
TEST(BatchSelection, EachResultTypeAnswersTheDatasetItNames) {
    temp_dir dir;
    selection_cases::files made;
    ASSERT_EQ(selection_cases::write_files(dir, made), 0);
    const std::string& h5 = made.h5;
    const std::map<std::string, std::string>& references = made.references;
    for (const selection_cases::selection_case& c : selection_cases::cases) {
        SCOPED_TRACE(c.result_type);
        const selection_cases::answer& a = selection_cases::batch_answer(c);
        write_text(dir.file("q"), std::string("2 ") + c.result_type + " 1:7\n");
        run_result r = run_batch_tool({h5, dir.file("q")});
        // What a.of holds depends on the outcome: a result type or the name of a reference file
        // for rows, the message itself, or the complete expected output. It is not used when the
        // type selects no kind.
        switch (a.what) {
            case selection_cases::outcome::rows: {
                // If the chosen dataset can be asked for in the same file, resquery is run there
                // under the name in a.of. Otherwise the answer comes from a reference file, looked
                // up by that name, under the kind's plain path.
                run_result expected =
                    a.same_file ? run_program(RESQUERY_BINARY, {h5, "2", a.of, "1:7"})
                                : run_program(RESQUERY_BINARY, {references.at(a.of), "2",
                                                                "NODAL/DISPLACEMENT", "1:7"});
                // Makes sure that the reference really answered. If resquery had failed, its empty
                // output could match a batch that failed in the same way.
                ASSERT_NE(expected.out.find("Row range of domain 2, "), std::string::npos);
                EXPECT_EQ(r.status, batch_all_asked);
                EXPECT_EQ(r.out, expected.out);
                EXPECT_EQ(r.err, expected.err);
                break;
            }
            case selection_cases::outcome::message:
                EXPECT_EQ(r.status, batch_all_asked);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, std::string(a.of) + "\n");
                break;
            case selection_cases::outcome::own_rows:
                EXPECT_EQ(r.status, batch_all_asked);
                EXPECT_EQ(r.out, a.of);
                EXPECT_EQ(r.err, selection_cases::strain_misses);
                break;
            case selection_cases::outcome::no_kind:
                EXPECT_EQ(r.status, batch_malformed_line);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, std::string("resquery-batch: line 1: the result type selects no kind: ") +
                                     c.result_type + "\n");
                break;
        }
    }
}

// A choice that fails is said for every domain asked, once for all; the
// lines of CSV and JSON name the dataset by its path.
TEST(BatchSelection, FailedChoicesPerDomainAndTheNamesOfTheLines) {
    temp_dir dir;
    const std::string h5 = dir.file("selection.h5");
    ASSERT_EQ(fixture::write_selection_file(h5, dir.file("other.h5")), 0);
    write_text(dir.file("q"),
               "1:3 /KORVELD/RESULT/NODAL/VELOCITY 1\n"
               "all /KORVELD/RESULT/NOPE/DISPLACEMENT 1\n"
               "3 NODAL/LC2/DISPLACEMENT 2\n"
               "3 /KORVELD/RESULT/NODAL/LC2/DISPLACEMENT 2\n"
               "1 NODAL_DISPLACEMENT 2\n");
    run_result text = run_batch_tool({h5, dir.file("q")});
    EXPECT_EQ(text.status, batch_all_asked);
    const std::string velocity =
        "No dataset with name /KORVELD/RESULT/NODAL/VELOCITY was found\n";
    // The range 1:3 names three domains, so the message appears three times; `all` cannot be
    // expanded without a dataset and gives it once. The three good questions add nothing to
    // standard error.
    EXPECT_EQ(text.err, velocity + velocity + velocity +
                            "No dataset with name /KORVELD/RESULT/NOPE/DISPLACEMENT was found\n");
    run_result json = run_batch_tool({"--format", "jsonl", h5, dir.file("q")});
    std::vector<std::string> lines = testing_support::split_lines(json.out);
    // Three errors for the range, one for `all` and three records make seven lines.
    ASSERT_EQ(lines.size(), 7u) << json.out;
    EXPECT_EQ(lines[0], "{\"domain\":1,\"kind\":\"/KORVELD/RESULT/NODAL/VELOCITY\",\"error\":\""
                        "No dataset with name /KORVELD/RESULT/NODAL/VELOCITY was found\"}");
    EXPECT_EQ(lines[3], "{\"domain\":null,\"kind\":\"/KORVELD/RESULT/NOPE/DISPLACEMENT\",\"error\":"
                        "\"No dataset with name /KORVELD/RESULT/NOPE/DISPLACEMENT was found\"}");
    EXPECT_EQ(lines[4].rfind("{\"domain\":3,\"kind\":\"/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT\",\"ID\":2,", 0),
              0u) << lines[4];
    // The short name and the full path choose the same dataset, and the line names it by the full
    // path in both cases. The last question, on the kind's own dataset, is named by the kind.
    EXPECT_EQ(lines[5], lines[4]);
    EXPECT_EQ(lines[6].rfind("{\"domain\":1,\"kind\":\"NODAL/DISPLACEMENT\",\"ID\":2,", 0), 0u)
        << lines[6];
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers taken whole or refused

// Every number of a question line is a signed decimal 64-bit integer written
// whole; each other token makes the line malformed, named. The answers are
// shown shortly: `D:ID` a record, `D missing A,B` a run of misses, `D error`.
TEST(BatchInput, NumbersAreTakenExactlyOrRefusedWithTheirToken) {
    temp_dir dir;
    const std::string h5 = dir.file("edges.h5");
    {
        resquery::file_handle f = fixture::create_file(h5);
        // The outer domains sit at the very ends of the 64-bit range and hold two keys each: the
        // lowest has the minimum and the one above it, the highest the last two. Loops over
        // domains or IDs that step past their upper bound would overflow here.
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{INT64_MIN, INT64_MIN, 2}, {5, 1, 5}, {INT64_MAX, INT64_MAX - 1, 2}}),
                  0);
    }
    // " N" stands for the result type and is replaced below, which keeps the lines short. Accepted
    // lines include signs and both 64-bit limits; one step beyond a limit is refused, not clipped.
    // Bytes from 0x80 up are echoed in the messages unchanged.
    struct number_case {
        const char* line;
        const char* answer;  // the short answers, or the message after "line 1: "
        bool malformed;
    } cases[] = {
        {"5 N +3", "5:3", false},
        {"+5 N 1", "5:1", false},
        {"5 N -0", "5 missing 0,0", false},
        {"-0 N 1", "0 error", false},
        {"5 N 2147483648", "5 missing 2147483648,2147483648", false},
        {"9223372036854775807 N 9223372036854775806:9223372036854775807",
         "9223372036854775807:9223372036854775806 9223372036854775807:9223372036854775807", false},
        {"-9223372036854775808 N -9223372036854775808:-9223372036854775807",
         "-9223372036854775808:-9223372036854775808 -9223372036854775808:-9223372036854775807", false},
        {"9223372036854775806:9223372036854775807 N 9223372036854775807",
         "9223372036854775806 error 9223372036854775807:9223372036854775807", false},
        {"-9223372036854775808,5 N 9223372036854775806:9223372036854775807",
         "-9223372036854775808 missing 9223372036854775806,9223372036854775807 "
         "5 missing 9223372036854775806,9223372036854775807", false},
        {"5 N -9223372036854775808:1", "5 missing -9223372036854775808,0 5:1", false},
        {"5 N 1e3", "in the IDs, '1e3' is not a signed decimal integer", true},
        {"5 N 2x", "in the IDs, '2x' is not a signed decimal integer", true},
        {"5 N x2", "in the IDs, 'x2' is not a signed decimal integer", true},
        {"5 N \xd9\xa3", "in the IDs, '\xd9\xa3' is not a signed decimal integer", true},
        {"5 N 1:\xd9\xa1", "in the IDs, '1:\xd9\xa1' is not a signed decimal integer", true},
        {"5 N 9223372036854775808", "in the IDs, '9223372036854775808' is beyond the signed 64-bit range", true},
        {"5 N 18446744073709551616", "in the IDs, '18446744073709551616' is beyond the signed 64-bit range", true},
        {"5 N -9223372036854775809:0", "in the IDs, '-9223372036854775809:0' is beyond the signed 64-bit range", true},
        {"5 N 5:", "in the IDs, '5:' is a range with an empty bound", true},
        {"5 N", "no IDs", true},
        {"1e3 N 1", "the domains are not a number, a range, a list or all: 1e3", true},
        {"2x N 1", "the domains are not a number, a range, a list or all: 2x", true},
        {"\xd9\xa3 N 1", "the domains are not a number, a range, a list or all: \xd9\xa3", true},
        {"\xd9\xa1 N 1", "the domains are not a number, a range, a list or all: \xd9\xa1", true},
        {"9223372036854775808 N 1",
         "the domains are not a number, a range, a list or all: 9223372036854775808", true},
        {"18446744073709551616 N 1",
         "the domains are not a number, a range, a list or all: 18446744073709551616", true},
        {",5 N 1", "the domains are not a number, a range, a list or all: ,5", true},
        {"5x,6 N 1", "the domains are not a number, a range, a list or all: 5x,6", true},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        line.replace(line.find(" N"), 2, " NODAL/DISPLACEMENT");
        write_text(dir.file("q"), line + "\n");
        // JSON lines put records, misses and errors on one stream in the order asked, so a single
        // string can describe the complete answer.
        run_result r = run_batch_tool({"--format=jsonl", h5, dir.file("q")});
        if (c.malformed) {
            EXPECT_EQ(r.status, batch_malformed_line);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("resquery-batch: line 1: ") + c.answer + "\n");
            continue;
        }
        EXPECT_EQ(r.status, batch_all_asked) << r.err;
        EXPECT_EQ(r.err, "");
        std::string answers;
        for (const std::string& out : testing_support::split_lines(r.out)) {
            std::vector<json_member> m = json_line(out);
            ASSERT_GE(m.size(), 3u);
            std::string shown = m[0].values[0];
            // `missing` gives the first and last ID of a run. A single miss repeats its ID, so two
            // misses on 0 in a row also read 0,0, and -9223372036854775808:1 in domain 5 becomes a
            // run up to 0 followed by record 1.
            if (m[2].name == "missing")
                shown += " missing " + m[2].values[0] + "," + m[2].values[1];
            else if (m[2].name == "error")
                shown += " error";
            else
                shown += ":" + m[2].values[0];
            answers += (answers.empty() ? "" : " ") + shown;
        }
        EXPECT_EQ(answers, c.answer);
    }
}

// Reals as each form writes them: numbers that read back as floats (never
// as ints: -0.0 keeps its sign, 3.0 its point, a long whole value goes in
// scientific form), NaN of either sign as the man page has it.
TEST(BatchTables, RealsOfEveryShapeInEachForm) {
    displacement_record r{};
    r.ID = 7;
    r.DOMAIN_ID = 2;
    const double values[6] = {-0.0, 3.0, 1e300, -std::nan(""), -HUGE_VAL, 5e-324};
    std::memcpy(r.VALUES, values, sizeof values);
    const record_layout& layout = record_traits<displacement_record>::layout;
    char line[max_line_length];
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    // Calls the writers directly, with no file or process between. The return value is the length
    // and the buffer need not end in a NUL; the call is an argument, so the buffer is filled
    // before the string is built from it.
    EXPECT_EQ(std::string(line, put_json_fields(line, layout, bytes)),
              "\"ID\":7,\"VALUES\":[-0.0,3.0,1e+300,NaN,-Infinity,5e-324],\"DOMAIN_ID\":2}\n");
    EXPECT_EQ(std::string(line, put_csv_fields(line, layout, bytes, false)),
              "7,-0.0,3.0,1e+300,nan,-inf,5e-324,2\n");
    // These values sit at the change of notation: 100.0 stays plain while 1e22 and the longer
    // number turn scientific, each with the fewest digits that still read back to the same double.
    r.VALUES[0] = 100.0;
    r.VALUES[1] = 0.1;
    r.VALUES[2] = 1e22;
    r.VALUES[3] = 2227632873961814753280.0;
    r.VALUES[4] = -2.5;
    r.VALUES[5] = std::nan("");
    EXPECT_EQ(std::string(line, put_json_fields(line, layout, bytes)),
              "\"ID\":7,\"VALUES\":[100.0,0.1,1e+22,2.2276328739618148e+21,-2.5,NaN],\"DOMAIN_ID\":2}\n");
    // Sixteen digits are still written plainly with .0 added, seventeen go scientific. The second
    // value ends in 8 in the text, since doubles of this size are two apart and 12345678901234567
    // is stored as its even neighbour.
    r.VALUES[0] = -9007199254740992.0;  // 2^53, 16 digits
    r.VALUES[1] = 12345678901234567.0;  // 17 digits
    EXPECT_EQ(std::string(line, put_csv_fields(line, layout, bytes, false)),
              "7,-9007199254740992.0,1.2345678901234568e+16,1e+22,2.2276328739618148e+21,-2.5,nan,2\n");
}

// A CSV answer always has its header, so that it reads as a table.
TEST(BatchTables, ACsvAnswerWithNoRecordHasItsHeader) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    // In the second case neither question yields a record: QUAD4 has no index, and ID 999 does not
    // exist. The one header written is that of the first kind asked. With no question at all there
    // is no kind, and just the two common columns remain.
    struct header_case {
        const char* questions;
        const char* out;
    } cases[] = {
        {"1 NODAL/DISPLACEMENT 999\n",
         "domain,kind,ID,VALUES_0,VALUES_1,VALUES_2,VALUES_3,VALUES_4,VALUES_5,DOMAIN_ID\n"},
        {"9 QUAD4 1\n1 NODAL/DISPLACEMENT 999\n",
         "domain,kind,EID,FID1,X1,Y1,XY1,FID2,X2,Y2,XY2,DOMAIN_ID\n"},
        {"# nothing asked\n", "domain,kind\n"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.questions);
        write_text(dir.file("q"), c.questions);
        run_result r = run_batch_tool({"--format", "csv", h5, dir.file("q")});
        EXPECT_EQ(r.status, batch_all_asked);
        EXPECT_EQ(r.out, c.out);
    }
}

// A file that cannot be opened is one line of resquery-batch and of
// resquery-info; the library's diagnostics come with --verbose or
// RESQUERY_DIAGNOSTICS=1.
TEST(BatchInput, AFileThatCannotBeOpenedIsOneLineUnlessDiagnosticsAreAskedFor) {
    temp_dir dir;
    const std::string bad = dir.file("not.h5");
    write_text(bad, "not an HDF5 file\n");
    write_text(dir.file("q"), "1 NODAL/DISPLACEMENT 1\n");
    struct program_case {
        std::string program, line;
        std::vector<std::string> args, verbose_args;
    } cases[] = {
        {RESQUERY_BATCH_BINARY, "resquery-batch: Cannot open hdf5 file " + bad + "\n",
         {bad, dir.file("q")}, {"--verbose", bad, dir.file("q")}},
        {RESQUERY_INFO_BINARY, "Cannot open hdf5 file " + bad + "\n", {bad}, {bad, "--verbose"}},
    };
    for (const program_case& c : cases) {
        SCOPED_TRACE(c.program);
        run_result quiet = run_program(c.program, c.args);
        // Both programs must end with 1 here. The status is written as a number because the test
        // also covers a program whose constants are not those of the batch.
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.err, c.line);
        run_result verbose = run_program(c.program, c.verbose_args);
        EXPECT_EQ(verbose.status, 1);
        EXPECT_EQ(verbose.err.rfind("HDF5-DIAG: ", 0), 0u) << verbose.err;
        // Diagnostics come in addition to the tool's line and before it: once they are filtered
        // out, the same single line must be left.
        EXPECT_EQ(joined(tool_lines(verbose.err)), c.line);
        // The assignment in front of exec puts the variable into the environment of the program
        // alone, and the test's own environment is untouched. "$@" passes the arguments on without
        // splitting paths that contain blanks.
        std::vector<std::string> env_args = {"-c", "RESQUERY_DIAGNOSTICS=1 exec \"$0\" \"$@\"", c.program};
        env_args.insert(env_args.end(), c.args.begin(), c.args.end());
        run_result by_env = run_program("/bin/sh", env_args);
        EXPECT_EQ(by_env.err, verbose.err);
    }
}

// Control bytes of what the messages echo (a question line, an argument)
// are shown as \xNN, never sent to the terminal as they are.
TEST(BatchInput, ControlBytesOfEchoedInputAreShownEscaped) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    // The second string is built with its length, 25, because it contains a NUL at which a
    // conversion from the literal would stop. The NUL must reach the tool, which has to show it as
    // \x00 and still report the x behind it.
    write_text(dir.file("q"), std::string("1 NODAL/DISPLACEMENT 7\x1b[2J\n1\x01 QUAD4 1\n1 QUAD\x7f 1\n") +
                                  std::string("1 NODAL/DISPLACEMENT 1\0x\n", 25));
    run_result r = run_batch_tool({h5, dir.file("q")});
    EXPECT_EQ(r.status, batch_malformed_line);
    EXPECT_EQ(r.err,
              "resquery-batch: line 1: in the IDs, '7\\x1b[2J' is not a signed decimal integer\n"
              "resquery-batch: line 2: the domains are not a number, a range, a list or all: 1\\x01\n"
              "resquery-batch: line 3: the result type selects no kind: QUAD\\x7f\n"
              "resquery-batch: line 4: in the IDs, '1\\x00x' is not a signed decimal integer\n");
    run_result option = run_batch_tool({"--format", "x\x1b[1m", h5});
    EXPECT_EQ(option.status, batch_usage);
    // Just the first line is compared, as this error is followed by more text on standard error.
    EXPECT_EQ(testing_support::split_lines(option.err)[0],
              "resquery-batch: unknown format 'x\\x1b[1m' (text, csv or jsonl)");
    run_result name = run_batch_tool({h5, dir.file("q\x02")});
    EXPECT_EQ(name.err, "resquery-batch: cannot open questions file " + dir.file("q\\x02") +
                            ": No such file or directory\n");
}

// JSON lines: IDs missed one after another are one run, in the order asked,
// also where the query finds them missing one by one (keys out of order);
// a record found, another domain or the question's end ends the run.
TEST(BatchTables, ARunOfMissesIsOneJsonLine) {
    temp_dir dir;
    const std::string h5 = dir.file("descending.h5");
    {
        resquery::file_handle f = fixture::create_file(h5);
        // Domain 1's keys descend (9 to 5); domain 2's ascend (1 to 5).
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 9, 5, -1}, {2, 1, 5}}),
                  0);
    }
    // In the third case ID 3 is found between two misses, so 6 and 7 stay separate runs although
    // they are neighbours. In the fourth, the same IDs are missing in both domains and still give
    // one run each.
    struct run_case {
        const char* question;
        std::vector<std::string> lines;  // the members after domain and kind
    } cases[] = {
        {"1 NODAL/DISPLACEMENT 20:23 24 25", {"1 missing 20,25"}},
        {"2 NODAL/DISPLACEMENT 20:23 24 25", {"2 missing 20,25"}},
        {"2 NODAL/DISPLACEMENT 6 3 7", {"2 missing 6,6", "2:3", "2 missing 7,7"}},
        {"1,2 NODAL/DISPLACEMENT 10:11", {"1 missing 10,11", "2 missing 10,11"}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.question);
        // The question is asked twice in a row, so that a run still open at the end of the first
        // would merge with the start of the second and give too few lines.
        write_text(dir.file("q"), std::string(c.question) + "\n" + c.question + "\n");
        run_result r = run_batch_tool({"--format=jsonl", h5, dir.file("q")});
        EXPECT_EQ(r.status, batch_all_asked) << r.err;
        std::vector<std::string> shown;
        for (const std::string& out : testing_support::split_lines(r.out)) {
            std::vector<json_member> m = json_line(out);
            ASSERT_GE(m.size(), 3u);
            if (m[2].name == "missing")
                shown.push_back(m[0].values[0] + " missing " + m[2].values[0] + "," + m[2].values[1]);
            else
                shown.push_back(m[0].values[0] + ":" + m[2].values[0]);
        }
        std::vector<std::string> twice = c.lines;  // a question's runs end with it
        twice.insert(twice.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(shown, twice);
    }
}

// ---------------------------------------------------------------------------
// Many workers: the output of --jobs 8 is that of --jobs 1

// The outputs of one run of resquery-batch with `args`, for each way its
// two streams may go: apart, one file opened once (2>&1), one file opened
// twice (>>f 2>>f), a pipe (2>&1 | cat), and with the questions read from a
// pipe (the answers handed on one by one).
struct outputs_of_run {
    run_result apart, merged, twice, piped, questions_piped;
};

outputs_of_run outputs_of(const std::vector<std::string>& args, const std::string& questions,
                          const std::string& dir) {
    outputs_of_run o;
    std::vector<std::string> with_file = args;
    with_file.push_back(questions);
    o.apart = run_batch_tool(with_file);
    o.merged = run_batch_tool(with_file, true);
    // The batch program becomes $0 of the script and `extra` its arguments from $1 on, so that the
    // scripts can name the program without quoting its path.
    auto through_shell = [&](const std::string& script, std::vector<std::string> extra) {
        std::vector<std::string> a = {"-c", script, RESQUERY_BATCH_BINARY};
        a.insert(a.end(), extra.begin(), extra.end());
        return run_program("/bin/sh", a);
    };
    const std::string twice_file = dir + "/twice.txt";
    std::vector<std::string> shifted = {twice_file};
    shifted.insert(shifted.end(), with_file.begin(), with_file.end());
    // The script empties the file, then shifts its name away so that "$@" is the tool's own
    // arguments. The two redirections open the file separately, yet in append mode each write
    // lands at the current end, so the file shows the order in which the streams were written.
    o.twice = through_shell(": > \"$1\"; f=$1; shift; \"$0\" \"$@\" >>\"$f\" 2>>\"$f\"", shifted);
    // The shell itself printed nothing, so the content of the file takes the place of the output
    // and is compared like the others.
    o.twice.out = testing_support::read_file(twice_file);
    // The status of a pipeline is that of its last command, here cat. For this run the status
    // therefore says nothing about the batch, and just the output counts.
    o.piped = through_shell("\"$0\" \"$@\" 2>&1 | cat", with_file);
    std::vector<std::string> from_pipe = {questions};
    from_pipe.insert(from_pipe.end(), args.begin(), args.end());
    // Here the batch is the last command of the pipeline, so its own status comes back. The -
    // after the arguments is the questions operand.
    o.questions_piped = through_shell("q=$1; shift; cat \"$q\" | \"$0\" \"$@\" - 2>&1", from_pipe);
    return o;
}

void expect_same_outputs(const outputs_of_run& one, const outputs_of_run& many) {
    // The pairs point into the two arguments and copy nothing. The array of names and the count in
    // the loop have to grow with them.
    const std::pair<const run_result*, const run_result*> runs[] = {
        {&one.apart, &many.apart},   {&one.merged, &many.merged},
        {&one.twice, &many.twice},   {&one.piped, &many.piped},
        {&one.questions_piped, &many.questions_piped}};
    const char* names[] = {"apart", "2>&1", ">>f 2>>f", "| cat", "questions from a pipe"};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(runs[i].second->status, runs[i].first->status);
        EXPECT_EQ(runs[i].second->out, runs[i].first->out);
        EXPECT_EQ(runs[i].second->err, runs[i].first->err);
    }
}

// The question tables of the tests above, all in one file: random questions
// of every kind, chosen paths, malformed lines, results that cannot be
// chosen, skipped lines.
std::string every_question_table(const std::string& h5) {
    (void)h5;
    const char* types[] = {"NODAL/DISPLACEMENT", "NODAL_DISPLACEMENT_CPLX",
                           "ELEMENTAL/STRESS/QUAD_CN", "QUAD4"};
    std::string lines;
    // For each seed 14 random questions are followed by a comment, a blank line, three malformed
    // lines of different sorts, a path that names nothing and two long valid questions. The
    // workers thus have to put messages and answers of very different size in order.
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed);
        for (int i = 0; i < 14; ++i) {
            std::string result_type = types[rng() % 4];
            std::vector<entity_id> all = displacement_domains, domains;
            if (result_type == "ELEMENTAL/STRESS/QUAD_CN") all = quad_cn_domains;
            std::string text;
            random_domains(rng, all, text, domains);
            lines += text + " " + result_type + " " + random_ids(rng) + "\n";
        }
        lines += "# a comment\n\n";
        lines += "1 NODAL/DISPLACEMENT\n";
        lines += "x NODAL/DISPLACEMENT 1\n";
        lines += "1 NO_SUCH_KIND 1\n";
        lines += "1,3 /KORVELD/RESULT/NODAL/LC3/DISPLACEMENT 1\n";
        lines += "all /KORVELD/RESULT/NODAL/DISPLACEMENT 1:60\n";
        lines += "1:8 NODAL/DISPLACEMENT 3:5 -1 4\n";
    }
    return lines;
}

TEST(BatchJobs, EightWorkersWriteWhatOneWrites) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    const std::string q = dir.file("questions.txt");
    write_text(q, every_question_table(h5));
    for (const char* format : {"text", "csv", "jsonl"}) {
        SCOPED_TRACE(format);
        outputs_of_run one = outputs_of({"--format", format, "--jobs", "1", h5}, q, dir.path);
        outputs_of_run many = outputs_of({"--format", format, "-j", "8", h5}, q, dir.path);
        // These three checks are about the reference run: it must have met malformed lines and
        // written to both streams. Otherwise the comparison with eight workers could pass without
        // showing anything.
        EXPECT_EQ(one.apart.status, batch_malformed_line) << one.apart.err;
        EXPECT_NE(one.apart.out, "");
        EXPECT_NE(one.apart.err, "");
        expect_same_outputs(one, many);
    }
}

// A read that fails inside a question: the library's diagnostics (asked for
// with --verbose) and the message come with that question, between the
// answers of the questions around it.
TEST(BatchJobs, TheLibrarysDiagnosticsComeWithTheirQuestion) {
    temp_dir dir;
    const std::string h5 = dir.file("damaged.h5");
    {
        resquery::file_handle file = fixture::create_file(h5);
        fixture::tuning t;
        t.chunk_rows = 1024;
        ASSERT_EQ(fixture::write_result(file.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 8192}, {2, 1, 8192}},
                                        fixture::storage::chunked_deflate, true,
                                        fixture::byte_order::native, t),
                  0);
        resquery::dataset_handle d(H5Dopen2(file.get(), "/KORVELD/RESULT/NODAL/DISPLACEMENT", H5P_DEFAULT));
        const unsigned char garbage[40] = {0x78, 0x9c, 1, 2, 3};
        // With 1024 rows a chunk, each domain fills eight. Row 15360 starts the last one, which
        // holds the keys 7169 to 8192 of domain 2, so ID 8000 lies in it while the low IDs asked
        // lie in sound chunks.
        hsize_t offset = 8192 + 7168;  // the last chunk of domain 2
        // Writes the bytes straight into the chunk, past the compression. The filter mask of 0
        // says that the filters were applied, so a reader tries to inflate the bytes and fails.
        ASSERT_GE(H5Dwrite_chunk(d.get(), H5P_DEFAULT, 0, &offset, sizeof garbage, garbage), 0);
    }
    std::string lines;
    // Every third question, beginning with the second, asks for the damaged chunk. The others lie
    // around it, so a message attached to the wrong question changes the merged output.
    for (int i = 0; i < 12; ++i)
        lines += i % 3 == 1 ? "2 NODAL/DISPLACEMENT 5 0 8000 7\n" : "1:2 NODAL/DISPLACEMENT 3 9000 6\n";
    const std::string q = dir.file("q");
    write_text(q, lines);
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "--verbose" : "no diagnostics");
        std::vector<std::string> one_args = {"-j1", h5}, many_args = {"--jobs=8", h5};
        if (verbose) {
            one_args.insert(one_args.begin(), "--verbose");
            many_args.insert(many_args.begin(), "--verbose");
        }
        outputs_of_run one = outputs_of(one_args, q, dir.path);
        outputs_of_run many = outputs_of(many_args, q, dir.path);
        // The diagnostics must appear with --verbose and must not without it. The check is made on
        // one worker's run, and the comparison below carries it over to eight.
        EXPECT_EQ(one.merged.out.find("HDF5-DIAG") != std::string::npos, verbose) << one.merged.out;
        EXPECT_NE(one.merged.out.find("Cannot find record of id 9000"), std::string::npos);
        expect_same_outputs(one, many);
    }
}

// A write that fails (at once, or after a few lines) and a read of the
// questions that fails end a run of eight workers cleanly with the status
// and the message of one.
TEST(BatchJobs, AFailedWriteOrReadEndsTheRunAsWithOneWorker) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    write_every_kind(h5);
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += std::to_string(i % 9) + " NODAL/DISPLACEMENT 1:30 99\n";
    const std::string q = dir.file("q");
    write_text(q, lines);
    // In the scripts $0 is the program, $1 the jobs option and $2 the HDF5 file, so "$2.out" is
    // the file read back below. Ignoring XFSZ, which lasts through exec, turns the size limit into
    // a failed write; by default the signal would kill the program.
    struct failure_case {
        const char* what;
        std::string script;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"a full device", "exec \"$0\" \"$@\" >/dev/full", {h5, q}, batch_write_failed,
         "resquery-batch: Cannot write the report: No space left on device\n"},
        // 2 KiB of output allowed: the run fails among its first questions.
        {"a file too large", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\" >\"$2.out\"",
         {h5, q}, batch_write_failed, "resquery-batch: Cannot write the report: File too large\n"},
        {"questions that cannot be read", "exec \"$0\" \"$@\" >/dev/null", {h5, dir.path},
         batch_cannot_open,
         "resquery-batch: cannot read questions file " + dir.path + ": Is a directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case left behind. Without this, the cases that send their output
        // elsewhere would compare an old file with itself.
        std::remove((h5 + ".out").c_str());
        std::string out_one, out_many;
        for (const char* jobs : {"-j1", "-j8"}) {
            SCOPED_TRACE(jobs);
            std::vector<std::string> a = {"-c", c.script, RESQUERY_BATCH_BINARY, jobs};
            a.insert(a.end(), c.args.begin(), c.args.end());
            run_result r = run_program("/bin/sh", a);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, c.err);
            (std::strcmp(jobs, "-j1") == 0 ? out_one : out_many) =
                testing_support::read_file(h5 + ".out");
        }
        // What was written before the failure is the same.
        EXPECT_EQ(out_many, out_one);
    }
}

TEST(BatchJobs, TheCoresOfAQuotaAndOfTheProcess) {
    // The pairs are texts in the form "quota period" and the cores expected, rounded up: 150000 of
    // 100000 is one and a half and gives 2, 50000 gives 1. The 0 stands for no usable limit: max,
    // an unreadable text or a period of 0.
    const std::pair<const char*, unsigned> quotas[] = {
        {"max 100000", 0},     {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
        {"400000 50000", 8},   {"", 0},              {"garbage", 0},       {"12x 100000", 0},
        {"100000 0", 0},
    };
    for (const auto& c : quotas) EXPECT_EQ(cpu_max_cores(c.first), c.second) << c.first;
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cores = cores_for_jobs();
    EXPECT_GE(cores, 1u);
    // The cores this process may run on are an upper bound, not the exact value, since a quota can
    // lower the number further. It must not fall below 1, or no worker would be left.
    EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
}

// Answers far longer than the room ahead of the one being written (320 MB
// of them): the workers wait for the writer, and memory stays bounded by
// the domains' rows each worker reads, and the answers held ahead.
TEST(BatchJobs, LongAnswersAheadOfTheirTurnWaitInBoundedMemory) {
    temp_dir dir;
    const std::string h5 = dir.file("long.h5");
    {
        resquery::file_handle f = fixture::create_file(h5);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 50000}, {2, 1, 50000}}),
                  0);
    }
    const std::string q = dir.file("q");
    {
        std::string lines;
        // The questions alternate between the two domains, each asking for a full domain of 50,000
        // rows, so that eight workers soon hold large answers whose turn has not come.
        for (int i = 0; i < 100; ++i) lines += std::to_string(1 + i % 2) + " NODAL/DISPLACEMENT 1:50000\n";
        write_text(q, lines);
    }
    counted_run r = run_counted({"--jobs", "8", h5, q}, dir.file("err"));
    EXPECT_EQ(r.status, batch_all_asked) << r.err;
    EXPECT_EQ(r.err, "");
    // The answers have 5,000,200 lines: 100 times 50,000 records and the two lines before them.
    // The exact count shows that waiting for the writer lost nothing.
    EXPECT_EQ(r.lines, 100u * (50000u + 2u));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const long bound_kib = 512L * 1024;
#else
    // The 128 MiB allowed are well under half of the output's size, so a run that let the workers
    // collect answers without waiting would go over it.
    const long bound_kib = 128L * 1024;
#endif
    EXPECT_LT(r.max_rss_kib, bound_kib) << "peak memory in KiB";
}
