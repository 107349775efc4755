// select_result on its own: what each kind of text chooses under each set of
// rules, beyond the programs' table (selection_cases.h), and that a choice
// leaves nothing open.
#include <gtest/gtest.h>

#include <string>

#include "file_access/select.h"
#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "test_support.h"

using namespace resquery;
using testing_support::open_objects;
using testing_support::temp_dir;

namespace {

struct choice_case {
    const char* text;
    selection_rules rules;
    status_code code;
    const char* kind;  // canonical name of the kind chosen, or null
    const char* path;  // the dataset's path chosen, or the failure's path
};

const selection_rules search = selection_rules::resquery;
const selection_rules exact = selection_rules::exact;

TEST(SelectResult, EachTextUnderEachRules) {
    temp_dir dir;
    const std::string h5 = dir.file("selection.h5");
    ASSERT_EQ(fixture::write_selection_file(h5, dir.file("other.h5")), 0);
    {
        file_handle f(H5Fopen(h5.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        ASSERT_TRUE(f.valid());
        const record_layout& quad4 = record_traits<quad4_stress_record>::layout;
        // QUAD4 records under a displacement's name; a group reached by a
        // second hard link; a dataset whose header cannot be read.
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/WRONG/DISPLACEMENT", quad4, {{1, 1, 2}}), 0);
        ASSERT_EQ(fixture::make_hard_link(f.get(), "/KORVELD/RESULT/NODAL/LC2",
                                          "/KORVELD/RESULT/NODAL/ALIAS"),
                  0);
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/BROKEN/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, {{1, 1, 2}}),
                  0);
    }
    ASSERT_EQ(testing_support::make_dataset_unopenable(
                  h5, "/KORVELD/RESULT/NODAL/BROKEN/DISPLACEMENT"),
              0);

    const char* const d = "NODAL/DISPLACEMENT";
    const char* const lc2 = "/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT";
    const choice_case cases[] = {
        {"NODAL/DISPLACEMENT", search, status_code::ok, d, ""},
        {"NODAL/DISPLACEMENT", exact, status_code::ok, d, "/KORVELD/RESULT/NODAL/DISPLACEMENT"},
        {"NODAL/DISPLACEMENT_CPLX", exact, status_code::ok, "NODAL/DISPLACEMENT_CPLX", ""},
        {"QUAD4", exact, status_code::ok, "ELEMENTAL/STRESS/QUAD4",
         "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4"},
        {lc2, search, status_code::ok, d, lc2},
        {"NODAL/ALIAS/DISPLACEMENT", search, status_code::ok, d,
         "/KORVELD/RESULT/NODAL/ALIAS/DISPLACEMENT"},
        // Empty names and "." are no path: the substring decides.
        {"NODAL/./LC2/DISPLACEMENT", exact, status_code::ok, d, "/KORVELD/RESULT/NODAL/DISPLACEMENT"},
        {"NODAL//LC2/DISPLACEMENT", search, status_code::ok, d, ""},
        {"/KORVELD/RESULT//NODAL/LC2/DISPLACEMENT", exact, status_code::dataset_not_found, nullptr,
         "/KORVELD/RESULT//NODAL/LC2/DISPLACEMENT"},
        // A kind's name holding another kind's records; an unopenable one.
        {"NODAL/WRONG/DISPLACEMENT", search, status_code::not_a_kind, nullptr,
         "/KORVELD/RESULT/NODAL/WRONG/DISPLACEMENT"},
        {"/KORVELD/RESULT/NODAL/BROKEN/DISPLACEMENT", search, status_code::dataset_not_openable,
         nullptr, "/KORVELD/RESULT/NODAL/BROKEN/DISPLACEMENT"},
        {"/KORVELD/RESULT/NODAL/LC2", search, status_code::unrecognised_name, nullptr, ""},
        {"displacement", exact, status_code::unrecognised_name, nullptr, ""},
    };
    file_handle f(H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(f.valid());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    for (const choice_case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.rules == exact ? " (exact)" : " (resquery)"));
        result_selection chosen;
        status s = select_result(f.get(), c.text, c.rules, chosen);
        EXPECT_EQ(s.code, c.code);
        if (c.kind != nullptr) {
            ASSERT_NE(chosen.kind, nullptr);
            EXPECT_STREQ(chosen.kind->canonical_name, c.kind);
            EXPECT_EQ(chosen.path, c.path);
        } else {
            EXPECT_EQ(s.path, c.path);
        }
        EXPECT_EQ(open_objects(f.get()), 0);
    }
    // A text with a NUL byte (from a question line) names nothing.
    result_selection chosen;
    EXPECT_EQ(select_result(f.get(), std::string("NODAL/DISPLACEMENT\0x", 20), exact, chosen).code,
              status_code::unrecognised_name);
}

}  // namespace
