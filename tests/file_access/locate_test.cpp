/*
 * Checks how a result name becomes an open dataset: which names are accepted, which path is
 * reported, and in what order the groups below a result are searched. The tests build small HDF5
 * files in temporary directories and search them through `locate`, which wraps locate_dataset,
 * copies out status, path, message and first key, and checks that nothing stays open in the file.
 * Marker datasets carry different keys, so a test can tell which of several datasets of the same
 * name was chosen. A file's contents have to be written before `locate` is called on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "file_access/locate.h"
#include "file_access/lookup.h"
#include "file_access/record_source.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "test_support.h"
#include "messages/messages.h"

using namespace resquery;
using testing_support::open_objects;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Kept without the final newline: comparisons with the raw message add "\n", those through
// tool_lines use the text as it is.
const std::string not_found_nodal =
    "No dataset with name /KORVELD/RESULT/NODAL/DISPLACEMENT was found";
// Compared whole, so a change to the list of result types in the message has to be made here too.
const std::string unrecognised =
    "Only one of NODAL/DISPLACEMENT, NODAL/DISPLACEMENT_CPLX, ELEMENTAL/STRESS/QUAD_CN and "
    "ELEMENTAL/STRESS/QUAD4 can be speficied as a result type";

// Writes a file with all four results and their indexes (one domain of three
// rows each).
void write_complete_file(hid_t file) {
    // Follows result_kinds, so another kind gets written without a change here, while the path
    // table in FindsEveryResultAndIndexDataset is kept by hand. A failed ASSERT leaves only this
    // helper, not the calling test, which then runs on with an incomplete file.
    for (const result_kind_info& kind : result_kinds)
        ASSERT_EQ(fixture::write_result(file, kind.canonical_name, *kind.layout, {{1, 1, 3}}), 0);
}

// A one-row displacement dataset at `path` whose key tells which one it is.
void write_marker(hid_t file, const std::string& path, entity_id key) {
    // The key ends up in the row's ID field, which is what `locate` reads back as `key`.
    displacement_record r = fixture::make_record<displacement_record>(key, 1);
    ASSERT_EQ(fixture::write_records(file, path, &r, 1), 0);
}

// The outcome of one search, copied out so that it can be checked after the dataset is closed.
struct located {
    status_code status;
    std::string path;
    std::string err;
    entity_id key;  // first key of the found dataset, -1 when none
};

// Runs one search and checks its handling of open objects on the way, whether the search succeeds
// or fails.
located locate(hid_t file, const char* name, bool index_flag) {
    // The start values are marks: "untouched" shows that a refused name left the path alone, and
    // -1 that no key was read. Markers therefore need keys of 0 or more.
    located l{status_code::ok, "untouched", "", -1};
    {
        // Lives in an inner block so that the handle is gone before the count after the block.
        // That count then sees only what locate_dataset itself left open.
        dataset_handle dataset;
        status s = locate_dataset(file, name, index_flag, dataset, l.path);
        l.status = s.code;
        l.err = failure_text(s);
        if (s.ok()) {
            EXPECT_TRUE(dataset.valid());
            // Only the dataset handed over stays open.
            EXPECT_EQ(open_objects(file), 1);
            type_handle type(H5Dget_type(dataset.get()));
            // Datasets of other kinds are found as well, for example an index with its 24-byte
            // records. The key is read only when the record size is that of a displacement, and
            // stays -1 otherwise.
            if (H5Tget_size(type.get()) == sizeof(displacement_record)) {
                record_array<displacement_record> rows;
                // An empty dataset gives an ok status with 0 rows, because read_rows clamps the
                // range, so the size has to be checked before rows[0] is used.
                if (read_rows(dataset.get(), 0, 1, rows).ok() && rows.size == 1) l.key = rows[0].ID;
            }
        }
    }
    EXPECT_EQ(open_objects(file), 0) << name;
    return l;
}

// The directory is declared before the file because members are built in this order and destroyed
// in reverse: it exists when the file is created, and the file is closed before the directory
// goes.
struct scratch_file {
    temp_dir dir;
    file_handle file;
    scratch_file() : file(fixture::create_file(dir.file("f.h5"))) {}
};

// Each canonical name is looked up as a result and as an index. The index path is the result's
// full path with "/INDEX" in front.
TEST(Locator, FindsEveryResultAndIndexDataset) {
    scratch_file f;
    write_complete_file(f.file.get());
    struct path_case {
        const char* name;
        bool index_flag;
        const char* path;
    };
    // The last two cases pass a name that already starts with /KORVELD/RESULT/. It must give the
    // same path as the short name, without the prefix being added a second time.
    const path_case cases[] = {
        {"NODAL/DISPLACEMENT", false, "/KORVELD/RESULT/NODAL/DISPLACEMENT"},
        {"NODAL/DISPLACEMENT", true, "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"},
        {"NODAL/DISPLACEMENT_CPLX", false, "/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX"},
        {"NODAL/DISPLACEMENT_CPLX", true, "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT_CPLX"},
        {"ELEMENTAL/STRESS/QUAD_CN", false, "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN"},
        {"ELEMENTAL/STRESS/QUAD_CN", true, "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN"},
        {"ELEMENTAL/STRESS/QUAD4", false, "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"},
        {"ELEMENTAL/STRESS/QUAD4", true, "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"},
        {"/KORVELD/RESULT/NODAL/DISPLACEMENT", false, "/KORVELD/RESULT/NODAL/DISPLACEMENT"},
        {"/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4", true,
         "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"},
    };
    for (const path_case& c : cases) {
        located l = locate(f.file.get(), c.name, c.index_flag);
        EXPECT_EQ(l.status, status_code::ok) << c.name;
        EXPECT_EQ(l.path, c.path);
        EXPECT_EQ(l.err, "");
    }
}

TEST(Locator, RefusesUnrecognisedNamesWithoutTouchingThePath) {
    scratch_file f;
    // With every dataset present, a failure can only come from the name itself and not from
    // something absent in the file.
    write_complete_file(f.file.get());
    // Nearly right names, each off in one respect, such as a slash at the end, lower case, an
    // added letter, a prefix without its leading slash, a doubled prefix or a space at the end.
    // They show that names are matched exactly, with no trimming or partial match.
    const char* names[] = {"NODAL/DISPLACEMENT/",
                           "nodal/displacement",
                           "NODAL/DISPLACEMENTS",
                           "DISPLACEMENT",
                           "",
                           "/KORVELD/RESULT/",
                           "KORVELD/RESULT/NODAL/DISPLACEMENT",
                           "X/KORVELD/RESULT/NODAL/DISPLACEMENT",
                           "/KORVELD/RESULT//KORVELD/RESULT/NODAL/DISPLACEMENT",
                           "ELEMENTAL/STRESS/QUAD4 "};
    for (const char* name : names) {
        located l = locate(f.file.get(), name, false);
        EXPECT_EQ(l.status, status_code::unrecognised_name) << name;
        // The name is judged before a path is formed, so the caller's string keeps its earlier
        // value. For a dataset that is not found the path is set, as the next test shows.
        EXPECT_EQ(l.path, "untouched");
        EXPECT_EQ(l.err, unrecognised + "\n");
    }
}

TEST(Locator, ReportsMissingDatasetsWithTheirFullPath) {
    scratch_file f;
    hid_t file = f.file.get();
    // Result group present but without the dataset; no /INDEX tree at all; no
    // ELEMENTAL group.
    ASSERT_EQ(fixture::make_groups(file, "/KORVELD/RESULT/NODAL"), 0);
    // Gives the group a member under another name, so the search has something to pass over
    // instead of an empty group.
    write_marker(file, "/KORVELD/RESULT/NODAL/OTHER", 1);

    located l = locate(file, "NODAL/DISPLACEMENT", false);
    EXPECT_EQ(l.status, status_code::dataset_not_found);
    EXPECT_EQ(l.path, "/KORVELD/RESULT/NODAL/DISPLACEMENT");
    EXPECT_EQ(l.err, not_found_nodal + "\n");

    // The /INDEX tree does not exist at all here. A missing group on the way must be reported just
    // like a missing dataset, with the full path that was asked for.
    l = locate(file, "NODAL/DISPLACEMENT", true);
    EXPECT_EQ(l.status, status_code::dataset_not_found);
    EXPECT_EQ(l.path, "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT");
    EXPECT_EQ(tool_lines(l.err),
              std::vector<std::string>{
                  "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found"});

    l = locate(file, "ELEMENTAL/STRESS/QUAD4", false);
    EXPECT_EQ(l.status, status_code::dataset_not_found);
    EXPECT_EQ(tool_lines(l.err),
              std::vector<std::string>{
                  "No dataset with name /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4 was found"});
}

// Fixes which dataset wins when several below the result's group have the right name. Changing the
// walk's order would silently change which data a query reads.
TEST(Locator, SearchesSubgroupsDepthFirstInNameOrder) {
    struct tree_case {
        const char* what;
        std::vector<std::pair<std::string, entity_id>> datasets;  // below the NODAL group
        entity_id expected_key;                                   // -1: not found
    };
    // The order the datasets are written in must not matter: "b" is written before "a", yet key 1
    // from "a" is expected. Upper case "A" sorts before "DISPLACEMENT", so the dataset inside
    // subgroup A (key 6) wins over the direct member (key 5).
    const tree_case cases[] = {
        {"one level deeper", {{"sub/DISPLACEMENT", 7}}, 7},
        {"group named like the dataset is searched as a group",
         {{"DISPLACEMENT/DISPLACEMENT", 8}}, 8},
        {"group named like the dataset, holding nothing", {{"DISPLACEMENT/OTHER", 9}}, -1},
        {"name order between subgroups", {{"b/DISPLACEMENT", 2}, {"a/DISPLACEMENT", 1}}, 1},
        {"a subgroup is searched completely before later members",
         {{"a/x/y/DISPLACEMENT", 3}, {"b/DISPLACEMENT", 4}}, 3},
        {"a direct member after an earlier subgroup holding it",
         {{"DISPLACEMENT", 5}, {"A/DISPLACEMENT", 6}}, 6},
        {"names compared exactly", {{"DISPLACEMENTS", 1}, {"displacement", 2}}, -1},
    };
    for (const tree_case& c : cases) {
        // A new file for each case, so that no marker of an earlier case can be found.
        scratch_file f;
        for (const auto& d : c.datasets)
            write_marker(f.file.get(), "/KORVELD/RESULT/NODAL/" + d.first, d.second);
        located l = locate(f.file.get(), "NODAL/DISPLACEMENT", false);
        // A negative expected key also stands for "not found", so the expected status and message
        // both follow from that one field.
        EXPECT_EQ(l.status, c.expected_key < 0 ? status_code::dataset_not_found : status_code::ok) << c.what;
        EXPECT_EQ(l.key, c.expected_key) << c.what;
        // The path names the place asked for, even when the dataset was found deeper:
        // sub/DISPLACEMENT is still reported as /KORVELD/RESULT/NODAL/DISPLACEMENT.
        EXPECT_EQ(l.path, "/KORVELD/RESULT/NODAL/DISPLACEMENT") << c.what;
        EXPECT_EQ(l.err, c.expected_key < 0 ? not_found_nodal + "\n" : "") << c.what;
    }
}

TEST(Locator, SkipsSoftExternalAndDanglingLinksNamedLikeTheDataset) {
    temp_dir dir;
    std::string other = dir.file("other.h5");
    {
        // The block closes the second file before the searches start. It really holds
        // /DISPLACEMENT, so a search that followed the external link would find a dataset and fail
        // the test.
        file_handle o = fixture::create_file(other);
        write_marker(o.get(), "/DISPLACEMENT", 1);
    }
    // `make` is a plain function pointer, which works because none of the lambdas captures
    // anything. The second argument is the other file's name, and only the external link uses it.
    struct link_case {
        const char* what;
        int (*make)(hid_t, const std::string&);
    };
    const link_case cases[] = {
        {"soft link to a real dataset",
         [](hid_t f, const std::string&) {
             return fixture::make_soft_link(f, "/elsewhere/DISPLACEMENT",
                                            "/KORVELD/RESULT/NODAL/DISPLACEMENT");
         }},
        {"dangling soft link",
         [](hid_t f, const std::string&) {
             return fixture::make_soft_link(f, "/nowhere", "/KORVELD/RESULT/NODAL/DISPLACEMENT");
         }},
        {"external link",
         [](hid_t f, const std::string& o) {
             return fixture::make_external_link(f, o, "/DISPLACEMENT",
                                                "/KORVELD/RESULT/NODAL/DISPLACEMENT");
         }},
        {"soft link to a group holding the dataset",
         [](hid_t f, const std::string&) {
             return fixture::make_soft_link(f, "/elsewhere", "/KORVELD/RESULT/NODAL/a");
         }},
    };
    for (const link_case& c : cases) {
        scratch_file f;
        hid_t file = f.file.get();
        // The real dataset lies outside the searched group, reachable only through the link under
        // test. Without it the soft link cases would dangle and prove nothing about following
        // links.
        write_marker(file, "/elsewhere/DISPLACEMENT", 1);
        ASSERT_EQ(fixture::make_groups(file, "/KORVELD/RESULT/NODAL"), 0);
        ASSERT_EQ(c.make(file, other), 0) << c.what;
        located l = locate(file, "NODAL/DISPLACEMENT", false);
        EXPECT_EQ(l.status, status_code::dataset_not_found) << c.what;
        EXPECT_EQ(tool_lines(l.err), std::vector<std::string>{not_found_nodal}) << c.what;
    }
}

// Uses the steady clock, which does not jump when the system time is set.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hard links can make a group its own descendant or give it many parents. The search has to visit
// each group once and keep its pending work off the call stack, or one of the three blocks does
// not end or crashes.
TEST(Locator, EndsOnCyclesSharedGroupsAndDeepTrees) {
    {
        scratch_file f;
        hid_t file = f.file.get();
        ASSERT_EQ(fixture::make_groups(file, "/KORVELD/RESULT/NODAL/a/b"), 0);
        // Makes NODAL reachable from its own grandchild, and the next link makes `a` a member of
        // itself, so both a long and a one-step cycle are present.
        ASSERT_EQ(fixture::make_hard_link(file, "/KORVELD/RESULT/NODAL", "/KORVELD/RESULT/NODAL/a/b/up"), 0);
        ASSERT_EQ(fixture::make_hard_link(file, "/KORVELD/RESULT/NODAL/a", "/KORVELD/RESULT/NODAL/a/self"), 0);
        located l = locate(file, "NODAL/DISPLACEMENT", false);
        EXPECT_EQ(l.status, status_code::dataset_not_found);
        EXPECT_EQ(l.err, not_found_nodal + "\n");
        // The dataset behind the cycle is still found.
        write_marker(file, "/KORVELD/RESULT/NODAL/z/DISPLACEMENT", 4);
        // "z" sorts after "a", so the walk has to come out of both cycles before it reaches this
        // dataset.
        l = locate(file, "NODAL/DISPLACEMENT", false);
        EXPECT_EQ(l.key, 4);
    }
    {
        // 2^40 paths through 40 groups: a walk that only remembers the current
        // path would never end.
        scratch_file f;
        ASSERT_EQ(fixture::make_diamond(f.file.get(), "/KORVELD/RESULT/NODAL", 40, 2), 0);
        auto start = std::chrono::steady_clock::now();
        located l = locate(f.file.get(), "NODAL/DISPLACEMENT", false);
        EXPECT_EQ(l.status, status_code::dataset_not_found);
        EXPECT_EQ(l.err, not_found_nodal + "\n");
        // Only recorded, not checked, so a slow machine cannot fail the test. A walk over all
        // paths would show up as a test that does not finish.
        RecordProperty("diamond_seconds", std::to_string(seconds_since(start)));
    }
    {
        // Deeper than any call stack would allow for a recursive search.
        scratch_file f;
        ASSERT_EQ(fixture::make_deep_groups(f.file.get(), "/KORVELD/RESULT/NODAL", 20000,
                                            "DISPLACEMENT", &record_traits<displacement_record>::layout),
                  0);
        // An ok status together with the key shows that the walk went all the way down the chain
        // of 20000 groups instead of giving up at some depth.
        located l = locate(f.file.get(), "NODAL/DISPLACEMENT", false);
        EXPECT_EQ(l.status, status_code::ok);
        EXPECT_EQ(l.key, 1);
    }
}

}  // namespace
