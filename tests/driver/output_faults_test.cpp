// Streams that fail or are shared, end to end through the built resquery:
// full devices, pipes closed early, a file system that fills up, both streams
// in one file, and TERM bytes on a terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using testing_support::run_redirected;
using testing_support::run_result;
using testing_support::split_lines;
using testing_support::stream_target;
using testing_support::temp_dir;
using kind = stream_target::kind;

namespace {

const char no_space[] = "Cannot write the report: No space left on device\n";
const char broken_pipe[] = "Cannot write the report: Broken pipe\n";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool is_prefix(const std::string& part, const std::string& whole) {
    return whole.compare(0, part.size(), part) == 0 && part.size() <= whole.size();
}

stream_target to_file(const std::string& path = std::string()) {
    stream_target t;
    t.path = path;
    return t;
}
stream_target to(kind how, long keep = -1) {
    stream_target t;
    t.how = how;
    t.keep = keep;
    return t;
}

// A size-limited tmpfs mounted on a directory of its own, unmounted at the
// end of the scope; `error` says why when it cannot be mounted.
struct small_file_system {
    temp_dir dir;
    bool mounted = false;
    std::string error;
    explicit small_file_system(const char* options) {
        mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted) error = std::strerror(errno);
    }
    ~small_file_system() {
        if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
    }
};

class OutputFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        path = dir->file("results.h5");
        resquery::file_handle f = fixture::create_file(path);
        // Domain 1: keys 1, 3, 5 ... 39999, so a range alternates hit and
        // miss and its report is megabytes on both streams.
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 20000, 2}}),
                  0);
        // Domain 1 with keys in no order, so that IDs are answered one by
        // one rather than by walking the rows.
        std::vector<quad4_stress_record> rows;
        for (entity_id k : {7, 3, 9, 1, 5}) rows.push_back(fixture::make_record<quad4_stress_record>(k, 1));
        ASSERT_EQ(fixture::write_records(f.get(), fixture::result_path("ELEMENTAL/STRESS/QUAD4"),
                                         rows.data(), rows.size()),
                  0);
        const index_record quad4_index = {1, 0, 5};
        ASSERT_EQ(fixture::write_index(f.get(), "ELEMENTAL/STRESS/QUAD4", &quad4_index, 1), 0);
        // QUAD_CN records whose TERM holds control characters, and one of
        // plain text.
        std::vector<quad_cn_stress_record> cn = {fixture::make_record<quad_cn_stress_record>(1, 1),
                                                 fixture::make_record<quad_cn_stress_record>(2, 1)};
        std::memcpy(cn[0].TERM, "\n\x1b[2J\x7f\xc3\xa9", 8);  // LF, ESC [2J, DEL, a UTF-8 e-acute
        ASSERT_EQ(fixture::write_records(f.get(), fixture::result_path("ELEMENTAL/STRESS/QUAD_CN"),
                                         cn.data(), cn.size()),
                  0);
        const index_record cn_index = {1, 0, 2};
        ASSERT_EQ(fixture::write_index(f.get(), "ELEMENTAL/STRESS/QUAD_CN", &cn_index, 1), 0);
        // A complex displacement dataset of two dimensions: refused with a
        // message after the row range and header lines.
        const hsize_t dims[2] = {2, 14};
        std::vector<entity_id> cells(28, 0);
        ASSERT_EQ(fixture::write_raw_dataset(f.get(), fixture::result_path("NODAL/DISPLACEMENT_CPLX"),
                                             H5T_NATIVE_INT64, 2, dims, cells.data()),
                  0);
        const index_record cplx_index = {1, 0, 2};
        ASSERT_EQ(fixture::write_index(f.get(), "NODAL/DISPLACEMENT_CPLX", &cplx_index, 1), 0);
    }
    static void TearDownTestSuite() { delete dir; }

    static temp_dir* dir;
    static std::string path;
};

temp_dir* OutputFaults::dir = nullptr;
std::string OutputFaults::path;

struct fault_case {
    const char* name;
    std::vector<std::string> args;  // "@file" stands for the fixture file
    stream_target out, err;
    bool ignore_sigpipe;
    int status;
    const char* message;        // expected once on a readable standard error; null: none
    bool out_nonempty = false;  // the failure came in the middle of the report
    bool small_fs = false;      // standard output goes to "out" on a small file system
    // The query whose full report the bytes written must begin; empty: the
    // same query (ranges of billions have a shorter one whose report begins
    // theirs, up to well past where they fail).
    std::vector<std::string> reference = {};
};

std::vector<std::string> with_file(const std::vector<std::string>& args, const std::string& file) {
    std::vector<std::string> v = args;
    for (std::string& a : v)
        if (a == "@file") a = file;
    return v;
}

// The library's file-open diagnostics carry the time of the attempt
// ("time = Tue Dec 22 07:51:45 2026"); two runs a second apart differ there.
std::string without_time_stamps(std::string text) {
    const std::string mark = "time = ";
    const std::size_t stamp = 24;  // asctime's form without its line feed
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + mark.size()))
        if (text.size() - at - mark.size() >= stamp) text.replace(at + mark.size(), stamp, "*");
    return text;
}

// Runs each case and checks the exit status, that the message appears
// once, and that whatever reached either stream is a prefix of what the
// same query writes there when nothing fails.
void run_cases(const std::vector<fault_case>& cases, const std::string& file,
               const std::string& small_fs_dir) {
    for (const fault_case& c : cases) {
        std::vector<std::string> args = with_file(c.args, file);
        run_result full = run_redirected(
            c.reference.empty() ? args : with_file(c.reference, file), to_file(),
            c.err.how == kind::same_as_out ? to(kind::same_as_out) : to_file());
        stream_target out = c.out;
        if (c.small_fs) out.path = small_fs_dir + "/out";
        run_result r = run_redirected(args, out, c.err, c.ignore_sigpipe);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(is_prefix(r.out, full.out)) << c.name << ": " << r.out.size() << " bytes";
        if (c.out_nonempty) {
            EXPECT_GT(r.out.size(), 0u) << c.name;
            EXPECT_LT(r.out.size(), full.out.size()) << c.name;
        }
        if (c.err.how == kind::file && c.err.path.empty()) {
            std::string err = r.err;
            if (c.message != nullptr) {
                EXPECT_EQ(count_of(err, c.message), 1u) << c.name << "\n" << err.substr(0, 300);
                ASSERT_GE(err.size(), std::strlen(c.message)) << c.name;
                // The message is the last line; what comes before it is a
                // prefix of the misses the full run writes.
                EXPECT_EQ(err.substr(err.size() - std::strlen(c.message)), c.message) << c.name;
                err.resize(err.size() - std::strlen(c.message));
            } else {
                EXPECT_EQ(count_of(err, "Cannot write the report"), 0u) << c.name;
            }
            EXPECT_TRUE(is_prefix(without_time_stamps(err), without_time_stamps(full.err)))
                << c.name;
        }
        if (c.small_fs) std::remove(out.path.c_str());
    }
}

std::vector<fault_case> fault_cases() {
    const stream_target full = to_file("/dev/full");
    const std::vector<std::string> small = {"@file", "1", "NODAL/DISPLACEMENT", "1:5 4"};
    const std::vector<std::string> large = {"@file", "1", "NODAL/DISPLACEMENT", "1:40000"};
    const std::vector<std::string> billions = {"@file", "1", "NODAL/DISPLACEMENT",
                                               "-2147483648:2147483647"};
    const std::vector<std::string> unsorted_billions = {"@file", "1", "QUAD4",
                                                        "-2147483648:2147483647"};
    return {
        {"stdout full, a report that fits the stream's buffer", small, full, to_file(), false, 2,
         no_space},
        {"stdout full, a report of megabytes", large, full, to_file(), false, 2, no_space},
        {"stderr full", small, to_file(), full, false, 2, nullptr},
        {"stderr full, a range of four billion misses stops at once", billions, to_file(), full,
         false, 2, nullptr, false, false,
         {"@file", "1", "NODAL/DISPLACEMENT", "-2147483648:-2147400000"}},
        {"stderr full, four billion IDs answered one by one stop at once", unsorted_billions,
         to_file(), full, false, 2, nullptr, false, false,
         {"@file", "1", "QUAD4", "-2147483648:-2147400000"}},
        {"both full", large, full, full, false, 2, nullptr},
        {"both full, one open file", large, full, to(kind::same_as_out), false, 2, nullptr},
        {"usage text to a full stdout", {}, full, to_file(), false, 2, no_space},
        {"an unknown kind's usage text to a full stdout", {"@file", "1", "nothing", "1"}, full,
         to_file(), false, 2, no_space},
        {"a file that cannot be opened, stdout full: nothing was written there",
         {"@file.none", "1", "NODAL/DISPLACEMENT", "1"}, full, to_file(), false, 1, nullptr},
        {"a file that cannot be opened, stderr full", {"@file.none", "1", "NODAL/DISPLACEMENT", "1"},
         to_file(), full, false, 2, nullptr},
        {"pipe closed early, SIGPIPE ignored", large, to(kind::pipe, 1000), to_file(), true, 2,
         broken_pipe, true},
        {"pipe closed early, SIGPIPE at its default", large, to(kind::pipe, 1000), to_file(), false,
         128 + SIGPIPE, nullptr, true},
        {"pipe closed at once, SIGPIPE ignored", large, to(kind::pipe, 0), to_file(), true, 2,
         broken_pipe},
        {"both streams into a pipe closed early, SIGPIPE ignored", large, to(kind::pipe, 1000),
         to(kind::same_as_out), true, 2, nullptr, false},
        {"everything written: misses do not change the status", large, to_file(), to_file(), true,
         0, nullptr},
        {"a small file system filled in the middle of the report", large, to_file(), to_file(),
         false, 2, no_space, true, true},
    };
}

TEST_F(OutputFaults, StatusMessageAndPrefix) {
    std::vector<fault_case> cases;
    for (fault_case& c : fault_cases())
        if (!c.small_fs) cases.push_back(c);
    // "@file.none" names a file that does not exist.
    for (fault_case& c : cases)
        for (std::string& a : c.args)
            if (a == "@file.none") a = path + ".none";
    run_cases(cases, path, std::string());
}

TEST_F(OutputFaults, SmallFileSystemFilledInTheMiddle) {
    small_file_system fs("size=64k");
    if (!fs.mounted)
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << fs.error
                     << "); mounting needs root with CAP_SYS_ADMIN";
    std::vector<fault_case> cases;
    for (fault_case& c : fault_cases())
        if (c.small_fs) cases.push_back(c);
    ASSERT_FALSE(cases.empty());
    run_cases(cases, path, fs.dir.path);
}

TEST_F(OutputFaults, TermControlCharactersOnATerminalOnly) {
    const std::vector<std::string> args = {path, "1", "ELEMENTAL/STRESS/QUAD_CN", "1:2"};
    run_result file = run_redirected(args, to_file(), to_file());
    run_result pipe = run_redirected(args, to(kind::pipe), to_file());
    run_result terminal = run_redirected(args, to(kind::terminal), to_file());
    for (const run_result* r : {&file, &pipe, &terminal}) EXPECT_EQ(r->status, 0);

    // Into a file or a pipe the bytes are the stored ones: the line feed
    // splits the record's line in two.
    const std::string stored = "1, \n\x1b[2J\x7f\xc3\xa9, ";
    EXPECT_EQ(pipe.out, file.out);
    EXPECT_EQ(count_of(file.out, stored), 1u);
    EXPECT_EQ(split_lines(file.out).size(), 5u);  // row range, header, two records, one split

    // On a terminal each control character is a '?'; every other byte,
    // the other record's TERM included, is the same.
    std::string expected = file.out;
    expected.replace(expected.find(stored), stored.size(), "1, ??[2J?\xc3\xa9, ");
    EXPECT_EQ(terminal.out, expected);
    EXPECT_EQ(count_of(terminal.out, "2, CEN/4, "), 1u);
}

// The separate streams' lines merged in the order of the IDs asked for: a
// record line where the report has the ID's line next, else the miss line,
// then whatever standard error has left (a failure message).
std::string merged_in_id_order(const run_result& separate, const std::vector<entity_id>& ids,
                               std::size_t header_lines) {
    std::vector<std::string> out = split_lines(separate.out), err = split_lines(separate.err);
    std::string merged;
    std::size_t o = 0, e = 0;
    for (; o < header_lines && o < out.size(); ++o) merged += out[o] + "\n";
    for (entity_id id : ids) {
        if (o < out.size() && out[o].rfind(std::to_string(id) + ", ", 0) == 0)
            merged += out[o++] + "\n";
        else if (e < err.size())
            merged += err[e++] + "\n";
    }
    for (; o < out.size(); ++o) merged += out[o] + "\n";
    for (; e < err.size(); ++e) merged += err[e] + "\n";
    return merged;
}

TEST_F(OutputFaults, BothStreamsInOneFileKeepTheBytesAndOrderOfTheIds) {
    struct merge_case {
        const char* name;
        std::vector<std::string> args;
        std::vector<entity_id> ids;  // the IDs the list asks for, in order
        std::size_t header_lines;
    };
    std::vector<entity_id> alternating;
    for (entity_id id = 1; id <= 40000; ++id) alternating.push_back(id);
    std::vector<entity_id> mixed = {2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 39999, 40000, 40001, 5};
    for (entity_id id = -3; id <= 12; ++id) mixed.push_back(id);
    const merge_case cases[] = {
        {"hits, misses, single IDs and ranges", {path, "1", "NODAL/DISPLACEMENT",
                                                 "2 3 0:7 39999:40001 5 -3:12"}, mixed, 2},
        {"megabytes alternating hit and miss", {path, "1", "NODAL/DISPLACEMENT", "1:40000"},
         alternating, 2},
        {"a failure message after the report's lines",
         {path, "1", "NODAL/DISPLACEMENT_CPLX", "1 2"}, {}, 2},
    };
    for (const merge_case& c : cases) {
        run_result separate = run_redirected(c.args, to_file(), to_file());
        std::string expected = merged_in_id_order(separate, c.ids, c.header_lines);
        ASSERT_FALSE(expected.empty()) << c.name;
        // One open file description (`> out 2>&1`), into a file and a pipe.
        run_result file = run_redirected(c.args, to_file(), to(kind::same_as_out));
        run_result pipe = run_redirected(c.args, to(kind::pipe), to(kind::same_as_out));
        // The same file opened twice for appending: two descriptions.
        std::string both = dir->file("appended");
        std::remove(both.c_str());
        stream_target append = to(kind::append);
        append.path = both;
        run_result twice = run_redirected(c.args, append, append);
        for (const run_result* r : {&separate, &file, &pipe, &twice})
            EXPECT_EQ(r->status, 0) << c.name;
        EXPECT_EQ(file.out, expected) << c.name;
        EXPECT_EQ(pipe.out, expected) << c.name;
        EXPECT_EQ(twice.out, expected) << c.name;
    }
}

}  // namespace
