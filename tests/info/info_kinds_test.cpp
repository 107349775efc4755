// resquery-info over results of kinds read from the file's own record
// types: listed with their fields, checked, searched, and one that cannot be
// read named with its reason; the four kinds' reports as they always were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_writer.h"
#include "json_reader.h"
#include "test_support.h"

using fixture::domain_rows;
using fixture::invented_kind;
using fixture::storage;
using testing_support::run_program;
using testing_support::run_result;
using testing_support::temp_dir;

namespace {

run_result info(const std::vector<std::string>& args) {
    return run_program(RESQUERY_INFO_BINARY, args);
}

// The results of the file beside its displacements, in the order of their
// paths, as the reports list them.
const std::vector<invented_kind>& kinds() {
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
    return k;
}

// Displacements and a load case of them, and the results above.
void write_kinds_file(const std::string& path) {
    resquery::file_handle file = fixture::create_file(path);
    ASSERT_TRUE(file.valid());
    for (const char* name : {"NODAL/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"})
        ASSERT_EQ(fixture::write_result(file.get(), name, *fixture::layout_for("NODAL/DISPLACEMENT"),
                                        {{1, 1, 3}, {2, 1, 3}}),
                  0);
    for (const invented_kind& k : kinds()) ASSERT_EQ(fixture::write_invented_kind(file.get(), k), 0);
}

TEST(InfoKinds, Dump) {
    temp_dir dir;
    const std::string h5 = dir.file("kinds.h5");
    ASSERT_NO_FATAL_FAILURE(write_kinds_file(h5));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {h5}, {"--json", h5}, {"--check", h5}, {"--check", "--json", h5},
             {"--find", "1 5 7", h5, "ELEMENTAL/STRAIN/HEXA"}, {h5, "NODAL/VELOCITY"},
             {"--check", h5, "ELEMENTAL/FORCE/BAR"}, {"--check", h5, "ELEMENTAL/HISTORY"},
             {h5, "ELEMENTAL/HISTORY"}, {"--find", "1", h5, "ELEMENTAL/HISTORY"}}) {
        run_result r = info(args);
        std::string a;
        for (auto& x : args) a += x + " ";
        std::printf("=== %s-> %d\n%s--- err\n%s", a.c_str(), r.status, r.out.c_str(), r.err.c_str());
    }
}

}  // namespace
