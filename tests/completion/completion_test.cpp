// The bash completion of completion/resquery.bash, in a non-interactive bash
// without bash-completion: the function `complete -p` names for a program is
// called as bash calls it on TAB (COMP_LINE, COMP_POINT, COMP_WORDS,
// COMP_CWORD set; the program, the text readline replaces and the word before
// it as arguments), and what it leaves in COMPREPLY is compared with what the
// files made here hold. Every run must leave standard error empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixture_writer.h"
#include "test_support.h"

namespace {

using testing_support::run_program;
using testing_support::run_result;

const std::string source_dir = RESQUERY_SOURCE_DIR;
const std::string script = source_dir + "/completion/resquery.bash";

std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

const std::string build_dir = dir_of(RESQUERY_BINARY);

// Sources the script in DIR and completes each LINE, with TEXT as the text
// readline replaces, the way bash calls the function on TAB; prints each
// COMPREPLY one candidate a line, followed by a line "--end--". With set -u,
// so that a variable the script uses unset shows on standard error.
// resquery-info is given SECONDS to answer: far more than the two seconds of
// a terminal, so that a slow machine does not lose the candidates.
const char harness[] = R"(set -u
source "$1"
cd "$2" || exit 1
PATH=$3
RESQUERY_COMPLETION_TIMEOUT=$4
shift 4
while (($# >= 2)); do
    line=$1 text=$2
    shift 2
    if [[ $line == rewrite:* ]]; then
        eval "${line#rewrite:}" >/dev/null
        continue
    fi
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    registered=$(complete -p "${COMP_WORDS[0]##*/}") || exit 1
    function=${registered#*-F }
    function=${function%% *}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "$text" "${COMP_WORDS[COMP_CWORD-1]}"
    printf '%s\n' "${COMPREPLY[@]}" --end--
done
)";

struct completion_case {
    const char* line;                 // the command line up to the cursor
    const char* text;                 // readline's text; null: what follows the last space
    std::vector<std::string> offered; // the candidates, in any order
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of result files of known contents, stand-ins for resquery-info,
// and the completion run on it.
class Completion : public ::testing::Test {
protected:
    testing_support::temp_dir dir;

    void SetUp() override {
        make_sample({"sample.h5"});
        make_sample({"two words.h5", "--kind", "quad4", "--domains", "12", "--first-domain", "5"});
        make_sample({"steps.h5", "--kind", "displacement", "--domain-step", "2"});
        make_sample({"many.h5", "--kind", "displacement", "--domains", "5000", "--rows-per-domain", "1"});
        make_sample({"wide.h5", "--domains", "600", "--rows-per-domain", "1"});
        ASSERT_EQ(fixture::write_selection_file(dir.file("cases.h5"), dir.file("other.h5")), 0);
        write_text(dir.file("fake.h5"), "not an HDF5 file\n");
        write_text(dir.file("notes.txt"), "a note\n");
        ASSERT_EQ(mkdir(dir.file("runs").c_str(), 0755), 0);
        // A folder named http: holding x.h5: "http://x.h5" names a local
        // file, which resquery would still take for a URL.
        ASSERT_EQ(mkdir(dir.file("http:").c_str(), 0755), 0);
        make_sample({"http:/x.h5"});
        // bin/: the programs' names, with a resquery-info beside them that
        // notes its arguments in info.log and runs the real one, but never
        // for a URL (which the test must not send anywhere).
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
        write_stub("bin/resquery-info", "printf '%s\\n' \"$*\" >>\"" + dir.file("info.log") +
                                            "\"\ncase \"$*\" in *://*) exit 1 ;; esac\nexec '" +
                                            std::string(RESQUERY_INFO_BINARY) + "' \"$@\"\n");
        // slow/: a resquery-info that never answers, its process ID in slow.pid.
        ASSERT_EQ(mkdir(dir.file("slow").c_str(), 0755), 0);
        write_stub("slow/resquery-info",
                   "echo $$ >\"" + dir.file("slow.pid") + "\"\nexec sleep 600\n");
    }

    void make_sample(std::vector<std::string> args) {
        args[0] = dir.file(args[0]);
        run_result r = run_program(RESQUERY_MAKE_SAMPLE, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void write_stub(const std::string& name, const std::string& body) {
        write_text(dir.file(name), "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0755), 0);
    }

    // The candidates of each line, sorted; standard error must stay empty.
    std::vector<std::vector<std::string>> complete(const std::vector<completion_case>& cases,
                                                   const std::string& path, const std::string& seconds) {
        std::vector<std::string> args = {"--norc", "--noprofile", "-c", harness, "bash",
                                         script, dir.path, path, seconds};
        for (const completion_case& c : cases) {
            std::string line = c.line;
            args.push_back(line);
            args.push_back(c.text ? c.text : line.substr(line.rfind(' ') + 1));
        }
        run_result r = run_program("/bin/bash", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::vector<std::string>> offered(1);
        for (const std::string& candidate : testing_support::split_lines(r.out)) {
            if (candidate == "--end--") {
                std::sort(offered.back().begin(), offered.back().end());
                offered.emplace_back();
            } else {
                offered.back().push_back(candidate);
            }
        }
        offered.pop_back();
        return offered;
    }

    void expect_cases(const std::vector<completion_case>& cases,
                      const std::string& path = "/usr/bin:/bin", const std::string& seconds = "600") {
        std::vector<std::vector<std::string>> offered = complete(cases, path, seconds);
        std::size_t answered = 0;
        for (const completion_case& c : cases) {
            if (std::string(c.line).compare(0, 8, "rewrite:") == 0) continue;
            std::vector<std::string> expected = c.offered;
            std::sort(expected.begin(), expected.end());
            ASSERT_LT(answered, offered.size());
            EXPECT_EQ(offered[answered++], expected) << c.line;
        }
        EXPECT_EQ(answered, offered.size());
    }

    std::string info_log() { return testing_support::read_file(dir.file("info.log")); }
};

const std::vector<std::string> sample_types = {
    "DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX", "/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX",
    "DISPLACEMENT", "NODAL/DISPLACEMENT", "/KORVELD/RESULT/NODAL/DISPLACEMENT",
    "QUAD_CN", "ELEMENTAL/STRESS/QUAD_CN", "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN",
    "QUAD4", "ELEMENTAL/STRESS/QUAD4", "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"};

TEST_F(Completion, EveryProgramIsRegistered) {
    const char* programs[] = {"resquery", "resquery-info", "resquery-batch",
                              "resquery-make-sample", "resquery-strict", "resquery-messages"};
    for (const char* program : programs) {
        run_result r = run_program("/bin/bash", {"--norc", "--noprofile", "-c",
                                                 "source \"$0\" && complete -p \"$1\"", script, program});
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.out, "complete -F _resquery " + std::string(program) + "\n");
        EXPECT_EQ(r.err, "");
    }
}

// The result type: the kinds of the file on the line (the name that selects
// each, its canonical name and its dataset's path), other results and load
// cases by their names and paths, for resquery, resquery-strict and
// resquery-info (which takes short names).
TEST_F(Completion, ResultTypesComeFromTheFile) {
    expect_cases({
        {"bin/resquery sample.h5 1 ", nullptr, sample_types},
        {"bin/resquery sample.h5 1 QU", nullptr, {"QUAD4", "QUAD_CN"}},
        {"bin/resquery sample.h5 1 NODAL/DISPLACEMENT", nullptr,
         {"NODAL/DISPLACEMENT", "NODAL/DISPLACEMENT_CPLX"}},
        {"bin/resquery sample.h5 1 QUAD4 ", nullptr, {}},
        {"bin/resquery 'two words.h5' 7 ", nullptr,
         {"QUAD4", "ELEMENTAL/STRESS/QUAD4", "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"}},
        {"bin/resquery two\\ words.h5 7 E", nullptr, {"ELEMENTAL/STRESS/QUAD4"}},
        {"bin/resquery cases.h5 2 NODAL/L", nullptr, {"NODAL/LC1/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"}},
        {"bin/resquery cases.h5 2 /KORVELD/RESULT/E", nullptr,
         {"/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4", "/KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4"}},
        {"bin/resquery-strict cases.h5 2 NODAL/LC", nullptr,
         {"NODAL/LC1/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"}},
        {"bin/resquery-strict -- cases.h5 2 NODAL/A", nullptr, {"NODAL/A/DISPLACEMENT"}},
        {"bin/resquery-info cases.h5 ", nullptr,
         {"displacement", "NODAL/DISPLACEMENT", "/KORVELD/RESULT/NODAL/DISPLACEMENT", "quad4",
          "ELEMENTAL/STRESS/QUAD4", "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRAIN/QUAD4",
          "/KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4", "NODAL/A/DISPLACEMENT",
          "/KORVELD/RESULT/NODAL/A/DISPLACEMENT", "NODAL/LC1/DISPLACEMENT",
          "/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT",
          "/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT"}},
        {"bin/resquery-info --json --find \"1 2\" cases.h5 E", nullptr,
         {"ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRAIN/QUAD4"}},
        {"bin/resquery-info --check sample.h5 q", nullptr, {"quad4", "quad_cn"}},
        {"bin/resquery-info sample.h5 quad4 ", nullptr, {}},
    });
    // The resquery-info of the PATH when none is beside the program.
    expect_cases({{"resquery sample.h5 1 QU", nullptr, {"QUAD4", "QUAD_CN"}}},
                 build_dir + ":/usr/bin:/bin");
}

// Domains: every one from the smallest ID to the largest when the index
// holds them all; those that begin with the text typed when there are many;
// none when there would be more than a thousand, or when the IDs have gaps.
TEST_F(Completion, DomainsComeFromTheFile) {
    std::vector<std::string> many_42 = {"42"};
    for (int d = 420; d <= 429; ++d) many_42.push_back(std::to_string(d));
    for (int d = 4200; d <= 4299; ++d) many_42.push_back(std::to_string(d));
    std::vector<std::string> wide;  // 600 domains in each of the four kinds
    for (int d = 1; d <= 600; ++d) wide.push_back(std::to_string(d));
    expect_cases({
        {"bin/resquery sample.h5 ", nullptr, {"1", "2", "3"}},
        {"bin/resquery 'two words.h5' 1", nullptr, {"10", "11", "12", "13", "14", "15", "16"}},
        {"bin/resquery \"two words.h5\" ", nullptr,
         {"5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"}},
        {"bin/resquery-strict -- sample.h5 ", nullptr, {"1", "2", "3"}},
        {"bin/resquery many.h5 42", nullptr, many_42},
        {"bin/resquery many.h5 4999", nullptr, {"4999"}},
        {"bin/resquery many.h5 ", nullptr, {}},
        {"bin/resquery wide.h5 ", nullptr, wide},
        {"bin/resquery many.h5 1", nullptr, {}},
        {"bin/resquery steps.h5 ", nullptr, {}},
    });
}

// A file that cannot be read gives no candidate and no message; nor does a
// file named through an expansion, which is not run.
TEST_F(Completion, FilesThatCannotBeReadGiveNothing) {
    expect_cases({
        {"bin/resquery missing.h5 1 ", nullptr, {}},
        {"bin/resquery missing.h5 ", nullptr, {}},
        {"bin/resquery fake.h5 1 ", nullptr, {}},
        {"bin/resquery notes.txt 1 ", nullptr, {}},
        {"bin/resquery runs 1 ", nullptr, {}},
        {"bin/resquery-info fake.h5 ", nullptr, {}},
        {"bin/resquery \"$(touch ran)sample.h5\" 1 ", nullptr, {}},
        {"bin/resquery `touch ran`sample.h5 1 ", nullptr, {}},
    });
    EXPECT_NE(access(dir.file("ran").c_str(), F_OK), 0);
}

// A URL is never opened on TAB, not even one that also names a local file:
// resquery-info is not run for it.
TEST_F(Completion, UrlsAreNotRead) {
    expect_cases({
        {"bin/resquery http://127.0.0.1:9/sample.h5 1 ", nullptr, {}},
        {"bin/resquery https://127.0.0.1:9/sample.h5 ", nullptr, {}},
        {"bin/resquery s3://bucket/sample.h5 1 ", nullptr, {}},
        {"bin/resquery http://x.h5 1 ", nullptr, {}},
        {"bin/resquery-info http://x.h5 ", nullptr, {}},
    });
    EXPECT_EQ(info_log(), "");
    // The same file by its local name is read, by the resquery-info beside
    // the program.
    expect_cases({{"bin/resquery http:/x.h5 1 QUAD4", nullptr, {"QUAD4"}}});
    EXPECT_EQ(info_log(), "--json -- http:/x.h5\n");
}

// The summary is read once for repeated TABs on one file, and again when the
// file changes or another file was asked about in between.
TEST_F(Completion, AChangedFileIsReadAgain) {
    expect_cases({
        {"bin/resquery sample.h5 1 Q", nullptr, {"QUAD4", "QUAD_CN"}},
        {"bin/resquery sample.h5 1 E", nullptr, {"ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRESS/QUAD_CN"}},
        {"rewrite:'" RESQUERY_MAKE_SAMPLE "' sample.h5 --kind quad_cn --domains 2", "", {}},
        {"bin/resquery sample.h5 1 Q", nullptr, {"QUAD_CN"}},
        {"bin/resquery sample.h5 ", nullptr, {"1", "2"}},
        {"bin/resquery fake.h5 ", nullptr, {}},
        {"bin/resquery sample.h5 ", nullptr, {"1", "2"}},
    });
    EXPECT_EQ(info_log(), "--json -- sample.h5\n--json -- sample.h5\n--json -- fake.h5\n--json -- sample.h5\n");
}

// resquery-info that does not answer is ended after its time: no
// candidate, and its process is gone when the completion returns.
TEST_F(Completion, ASummaryThatDoesNotComeIsGivenUp) {
    expect_cases({{"slow/resquery sample.h5 1 ", nullptr, {}}}, "/usr/bin:/bin", "1");
    std::string pid = testing_support::read_file(dir.file("slow.pid"));
    ASSERT_FALSE(pid.empty());
    EXPECT_NE(kill(std::stoi(pid), 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

// File arguments: result files and folders first, any file when none
// matches; names with spaces however they are quoted; any file where a
// program takes any (questions, messages, a redirection).
TEST_F(Completion, FilesComplete) {
    expect_cases({
        {"bin/resquery ", nullptr,
         {"bin", "cases.h5", "fake.h5", "http:", "many.h5", "other.h5", "runs", "sample.h5",
          "slow", "steps.h5", "two words.h5", "wide.h5"}},
        {"bin/resquery s", nullptr, {"sample.h5", "slow", "steps.h5"}},
        {"bin/resquery no", nullptr, {"notes.txt"}},
        {"bin/resquery http:/", "/", {"/x.h5"}},
        {"bin/resquery 'two w", "two w", {"two words.h5"}},
        {"bin/resquery \"two w", "two w", {"two words.h5"}},
        {"bin/resquery two\\ w", "two\\ w", {"two words.h5"}},
        {"bin/resquery-info --json t", nullptr, {"two words.h5"}},
        {"bin/resquery-batch sample.h5 no", nullptr, {"notes.txt"}},
        {"bin/resquery-batch -j 2 sa", nullptr, {"sample.h5"}},
        {"bin/resquery-make-sample --domains 4 new", nullptr, {}},
        {"bin/resquery-make-sample st", nullptr, {"steps.h5"}},
        {"bin/resquery-messages no", nullptr, {"notes.txt"}},
        {"bin/resquery-messages --summary no", nullptr, {"notes.txt"}},
        {"bin/resquery sample.h5 1 QUAD4 1 >no", "no", {"notes.txt"}},
    });
}

// Options, and the values of those that take a word.
TEST_F(Completion, OptionsComplete) {
    expect_cases({
        {"bin/resquery -", nullptr, {"--version"}},
        {"bin/resquery-strict --", nullptr, {"--", "--help", "--version"}},
        {"bin/resquery-info --c", nullptr, {"--check"}},
        {"bin/resquery-info sample.h5 --j", nullptr, {"--json"}},
        {"bin/resquery-info --find ", nullptr, {}},
        {"bin/resquery-batch --f", nullptr, {"--format"}},
        {"bin/resquery-batch --format ", nullptr, {"text", "csv", "jsonl"}},
        {"bin/resquery-batch --format=", "", {"text", "csv", "jsonl"}},
        {"bin/resquery-batch --format=j", "j", {"jsonl"}},
        {"bin/resquery-batch -j ", nullptr, {}},
        {"bin/resquery-batch --check-resquery-arguments ", nullptr, {}},
        {"bin/resquery-batch sample.h5 --ch", nullptr, {"--check-resquery-arguments"}},
        {"bin/resquery-make-sample --kind ", nullptr, {"all", "displacement", "cplx", "quad4", "quad_cn"}},
        {"bin/resquery-make-sample --kind=q", "q", {"quad4", "quad_cn"}},
        {"bin/resquery-make-sample --do", nullptr, {"--domains", "--domain-step"}},
        {"bin/resquery-make-sample --chunk-rows ", nullptr, {}},
        {"bin/resquery-messages --s", nullptr, {"--summary"}},
    });
}

// `cmake --install` puts the script under each program's name where
// bash-completion's loader looks, and sourcing any one of them registers
// all six.
TEST(CompletionInstall, EveryProgramHasItsFile) {
    testing_support::temp_dir dest;
    run_result installed = run_program(
        "/bin/sh", {"-c", "DESTDIR=\"$1\" cmake --install \"$0\" --prefix /p >/dev/null", build_dir, dest.path});
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string folder = dest.path + "/p/share/bash-completion/completions/";
    const std::string text = testing_support::read_file(script);
    const char* programs[] = {"resquery", "resquery-info", "resquery-batch",
                              "resquery-make-sample", "resquery-strict", "resquery-messages"};
    for (const char* program : programs)
        EXPECT_EQ(testing_support::read_file(folder + program), text) << program;
    run_result r = run_program("/bin/bash", {"--norc", "--noprofile", "-c",
                                             "source \"$0\" && complete -p resquery resquery-strict",
                                             folder + "resquery-info"});
    EXPECT_EQ(r.out, "complete -F _resquery resquery\ncomplete -F _resquery resquery-strict\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
