#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_access.h"
#include "fixture_writer.h"
#include "records.h"
#include "test_support.h"

using namespace resquery;
using testing_support::capture_stderr;
using testing_support::open_objects;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

const char* const nodal = "NODAL/DISPLACEMENT";

struct lookup_result {
    int status;
    entity_id offset;
    entity_id count;
    std::string err;
};

lookup_result look_up(hid_t file, const char* name, entity_id domain) {
    lookup_result r{0, -77, -77, ""};
    r.err = capture_stderr([&] { r.status = lookup_domain(file, name, domain, r.offset, r.count); });
    EXPECT_EQ(open_objects(file), 0);
    return r;
}

TEST(LookupDomain, FindsDomainsAndReportsAbsentOnes) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("index.h5"));
    const std::vector<index_record> index = {
        {10, 0, 5}, {20, 5, 7}, {30, 12, 0}, {40, 12, 3}, {40, 99, 9}, {5000000000LL, 15, 1}};
    ASSERT_EQ(fixture::write_index(file.get(), nodal, index.data(), index.size()), 0);

    struct domain_case {
        entity_id domain;
        int status;
        entity_id offset;
        entity_id count;
    };
    const domain_case cases[] = {
        {10, 0, 0, 5},            // first
        {5000000000LL, 0, 15, 1}, // last, beyond 32 bits
        {20, 0, 5, 7},
        {30, 0, 12, 0},           // found with a count of 0
        {40, 0, 12, 3},           // duplicates: the first in row order
        {9, -1, -77, -77},        // below every domain
        {25, -1, -77, -77},       // between two
        {5000000001LL, -1, -77, -77},  // above all
        {-3, -1, -77, -77},
    };
    for (const domain_case& c : cases) {
        lookup_result r = look_up(file.get(), nodal, c.domain);
        EXPECT_EQ(r.status, c.status) << c.domain;
        EXPECT_EQ(r.offset, c.offset) << c.domain;
        EXPECT_EQ(r.count, c.count) << c.domain;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, "No domain " + std::to_string(c.domain) +
                                 " found in the damain index dataset "
                                 "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n");
        }
    }
}

TEST(LookupDomain, EmptyMissingAndUnreadableIndexes) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("odd.h5"));
    hid_t f = file.get();
    ASSERT_EQ(fixture::write_index(f, "ELEMENTAL/STRESS/QUAD4", nullptr, 0), 0);
    type_handle wrong = fixture::make_compound_type(record_traits<displacement_record>::layout);
    hsize_t dims[1] = {0};
    ASSERT_EQ(fixture::write_raw_dataset(f, fixture::index_path("ELEMENTAL/STRESS/QUAD_CN"),
                                         wrong.get(), 1, dims, nullptr),
              0);

    lookup_result r = look_up(f, "ELEMENTAL/STRESS/QUAD4", 1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err,
              "No domain 1 found in the damain index dataset "
              "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4\n");

    r = look_up(f, nodal, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tool_lines(r.err),
              std::vector<std::string>{
                  "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found"});

    r = look_up(f, "ELEMENTAL/STRESS/QUAD_CN", 1);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.offset, -77);
    EXPECT_EQ(tool_lines(r.err).size(), 1u);
}

}  // namespace
