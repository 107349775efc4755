// resquery-batch's progress line: on a terminal (under script(1), which
// gives the run one) it shows and is erased before every message; in a file
// or pipe it is absent unless forced; the report is the same bytes in every
// case. RESQUERY_PROGRESS_DELAY_MS=0 has the line drawn from the first
// question on, so that no case depends on how fast the run is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;

namespace {

// A shell script run with the tool as $0, the file as $1, the questions as
// $2 and the directory of the outputs as $3.
run_result run_script(const std::string& script, const std::string& h5, const std::string& questions,
                      const std::string& dir) {
    return run_program("/bin/sh", {"-c", script, RESQUERY_BATCH_BINARY, h5, questions, dir});
}

// What standard error shows once the progress line is taken out: each line
// from after its last carriage return, since the line is always erased by
// spaces and a carriage return before anything else is written. From a
// terminal, whose line feeds come as "\r\n", with those made "\n" first.
std::string without_progress(std::string text, bool terminal) {
    if (terminal)
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    std::string kept;
    std::size_t line = 0;
    for (;;) {
        const std::size_t end = text.find('\n', line);
        const std::string whole = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
        const std::size_t cr = whole.rfind('\r');
        kept += cr == std::string::npos ? whole : whole.substr(cr + 1);
        if (end == std::string::npos) return kept;
        kept += '\n';
        line = end + 1;
    }
}

// Whether `text` holds a drawn progress line: "N% (M questions), R/s" for a
// questions file, "M questions, R/s" for a pipe.
bool shows_progress(const std::string& text, bool of_file) {
    for (std::size_t at = 0; (at = text.find("resquery-batch: ", at)) != std::string::npos; ++at) {
        const std::string line = text.substr(at, text.find_first_of("\r\n", at) - at);
        if (line.find("/s") == std::string::npos) continue;
        if (of_file ? line.find("% (") != std::string::npos && line.find(" questions), ") != std::string::npos
                    : line.find(" questions, ") != std::string::npos)
            return true;
    }
    return false;
}

// Three domains of ten nodes; `count` questions of them, with a malformed
// line and a question of a missing ID now and then, so that standard error
// has messages among the answers.
void write_questions(const std::string& path, std::size_t count) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 20011 == 5)
            std::fputs("x NODAL/DISPLACEMENT 1\n", f);
        else if (i % 9973 == 7)
            std::fprintf(f, "%zu NODAL/DISPLACEMENT 4 99\n", i % 3 + 1);
        else
            std::fprintf(f, "%zu NODAL/DISPLACEMENT %zu\n", i % 3 + 1, i % 10 + 1);
    }
    std::fclose(f);
}

struct progress_files {
    temp_dir dir;
    std::string h5 = dir.file("small.h5");
    std::string many = dir.file("many.txt");  // 200,000 questions
    std::string few = dir.file("few.txt");    // 3,000
    bool terminals = false;                   // script(1) can give a run a terminal here

    progress_files() {
        resquery::file_handle f = fixture::create_file(h5);
        EXPECT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}),
                  0);
        write_questions(many, 200000);
        write_questions(few, 3000);
        terminals = run_program("/bin/sh", {"-c", "script -qfec true /dev/null"}).status == 0;
    }
};

TEST(BatchProgress, OnATerminalOnlyAndTheReportTheSameBytes) {
    progress_files files;
    if (!files.terminals) GTEST_SKIP() << "script(1) cannot open a terminal here";
    const std::string& dir = files.dir.path;
    // The many questions with one worker; with four, whose answers pass
    // from question to question through the writer at a far higher cost a
    // question, the few.
    const std::pair<const char*, const std::string*> runs[] = {{"1", &files.many}, {"4", &files.few}};
    for (const auto& [jobs, questions] : runs) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string j = std::string(" -j") + jobs;
        // Without progress: the report and the messages as they are.
        run_result plain = run_script("\"$0\" --no-progress" + j + " \"$1\" \"$2\" >\"$3/out\" 2>\"$3/err\"",
                                      files.h5, *questions, dir);
        ASSERT_EQ(plain.status, batch_malformed_line) << plain.err;
        const std::string out = read_file(dir + "/out"), err = read_file(dir + "/err");
        ASSERT_NE(out, "");
        ASSERT_NE(err.find("resquery-batch: line 6: "), std::string::npos);
        ASSERT_NE(err.find("Cannot find record of id 99"), std::string::npos);

        struct progress_case {
            const char* name;
            std::string script;
            bool terminal;  // standard error is the terminal script(1) prints
            bool shown;
        };
        const std::string delay = "RESQUERY_PROGRESS_DELAY_MS=0 ";
        const progress_case cases[] = {
            {"standard error a terminal", delay + "script -qfec \"'$0'" + j + " '$1' '$2' >'$3/out'\" /dev/null",
             true, true},
            {"standard error a file", delay + "\"$0\"" + j + " \"$1\" \"$2\" >\"$3/out\" 2>\"$3/err\"", false,
             false},
            {"--progress into a file",
             delay + "\"$0\" --progress" + j + " \"$1\" \"$2\" >\"$3/out\" 2>\"$3/err\"", false, true},
        };
        for (const progress_case& c : cases) {
            SCOPED_TRACE(c.name);
            std::remove((dir + "/out").c_str());
            std::remove((dir + "/err").c_str());
            run_result r = run_script(c.script, files.h5, *questions, dir);
            EXPECT_EQ(r.status, batch_malformed_line) << r.err;
            EXPECT_EQ(read_file(dir + "/out"), out);
            const std::string shown = c.terminal ? r.out : read_file(dir + "/err");
            EXPECT_EQ(shows_progress(shown, true), c.shown);
            if (c.shown)
                EXPECT_EQ(without_progress(shown, c.terminal), err);
            else
                EXPECT_EQ(shown, err);
        }
    }
}

// A terminal that shows the report too: no progress unless forced; forced,
// the line is erased before each write of the report, whose lines are
// never mixed with it. From a pipe the line counts questions without a
// share of a whole.
TEST(BatchProgress, WithTheReportOnTheSameTerminalAndFromAPipe) {
    progress_files files;
    if (!files.terminals) GTEST_SKIP() << "script(1) cannot open a terminal here";
    const std::string& dir = files.dir.path;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string j = std::string(" -j") + jobs;
        run_result both = run_script("\"$0\" --no-progress" + j + " \"$1\" \"$2\" >\"$3/both\" 2>&1",
                                     files.h5, files.few, dir);
        ASSERT_EQ(both.status, batch_malformed_line) << both.err;
        const std::string report = read_file(dir + "/both");
        const std::string delay = "RESQUERY_PROGRESS_DELAY_MS=0 ";

        run_result by_default = run_script(delay + "script -qfec \"'$0'" + j + " '$1' '$2'\" /dev/null",
                                           files.h5, files.few, dir);
        EXPECT_FALSE(shows_progress(by_default.out, true));
        EXPECT_EQ(without_progress(by_default.out, true), report);

        run_result forced = run_script(
            delay + "script -qfec \"'$0' --progress" + j + " '$1' '$2'\" /dev/null", files.h5, files.few, dir);
        EXPECT_TRUE(shows_progress(forced.out, true));
        EXPECT_EQ(without_progress(forced.out, true), report);

        run_result piped = run_script(
            "cat \"$2\" | " + delay + "\"$0\" --progress" + j + " \"$1\" - >\"$3/out\" 2>\"$3/err\"", files.h5,
            files.few, dir);
        EXPECT_EQ(piped.status, batch_malformed_line) << piped.err;
        const std::string err = read_file(dir + "/err");
        EXPECT_TRUE(shows_progress(err, false)) << err.substr(0, 200);
        EXPECT_EQ(err.find("% ("), std::string::npos);
        run_result quiet = run_script("\"$0\"" + j + " \"$1\" \"$2\" >\"$3/out2\" 2>\"$3/err2\"", files.h5,
                                      files.few, dir);
        EXPECT_EQ(read_file(dir + "/out"), read_file(dir + "/out2"));
        EXPECT_EQ(without_progress(err, false), read_file(dir + "/err2"));
    }
}

}  // namespace
