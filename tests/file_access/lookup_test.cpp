/*
 * Checks how a domain id is turned into the offset and count of its rows by way of a result's
 * index dataset, and the text of each failure. Lookups go through `look_up`, which presets both
 * outputs with a mark and checks that no object stays open. One test runs a table of domains
 * against a well-filled index, the other tries an empty index, an absent one and one with foreign
 * records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

namespace {

const char* const nodal = "NODAL/DISPLACEMENT";

struct lookup_result {
    status s;
    entity_id offset;
    entity_id count;
};

lookup_result look_up(hid_t file, const char* name, entity_id domain) {
    // -77 occurs in no index row, so a failed lookup that wrote to the outputs, even a 0, would be
    // noticed.
    lookup_result r{status{}, -77, -77};
    r.s = lookup_domain(file, name, domain, r.offset, r.count);
    EXPECT_EQ(open_objects(file), 0);
    return r;
}

TEST(LookupDomain, FindsDomainsAndReportsAbsentOnes) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("index.h5"));
    // Sorted by domain, with a repeated domain (40) and a domain without rows (30). The last id is
    // above 2^32: cut to 32 bits it would become 705032704 and match nothing.
    const std::vector<index_record> index = {
        {10, 0, 5}, {20, 5, 7}, {30, 12, 0}, {40, 12, 3}, {40, 99, 9}, {5000000000LL, 15, 1}};
    ASSERT_EQ(fixture::write_index(file.get(), nodal, index.data(), index.size()), 0);

    const status_code absent = status_code::no_domain;
    struct domain_case {
        entity_id domain;
        status_code code;
        entity_id offset;
        entity_id count;
    };
    // Domain 20 gives offset 5 and count 7, which are rows 5 to 11. Domain 40 must give {12, 3}
    // from its first row and not {99, 9} from its second, whichever of the two the search meets
    // first.
    const domain_case cases[] = {
        {10, status_code::ok, 0, 5},            // first
        {5000000000LL, status_code::ok, 15, 1}, // last, beyond 32 bits
        {20, status_code::ok, 5, 7},
        {30, status_code::ok, 12, 0},           // found with a count of 0
        {40, status_code::ok, 12, 3},           // duplicates: the first in row order
        {9, absent, -77, -77},                  // below every domain
        {25, absent, -77, -77},                 // between two
        {5000000001LL, absent, -77, -77},       // above all
        {-3, absent, -77, -77},
    };
    for (const domain_case& c : cases) {
        lookup_result r = look_up(file.get(), nodal, c.domain);
        EXPECT_EQ(r.s.code, c.code) << c.domain;
        EXPECT_EQ(r.offset, c.offset) << c.domain;
        EXPECT_EQ(r.count, c.count) << c.domain;
        if (c.code == status_code::ok) {
            EXPECT_EQ(failure_text(r.s), "");
        } else {
            // The status carries the domain asked for, and the message names it, so ids beyond 32
            // bits have to survive there too.
            EXPECT_EQ(r.s.domain, c.domain);
            EXPECT_EQ(failure_text(r.s), "No domain " + std::to_string(c.domain) +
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
    // An index with displacement records instead of index records. It has no rows, so a lookup
    // that skipped the size check would report an absent domain instead of the wrong record size.
    type_handle wrong = fixture::make_compound_type(record_traits<displacement_record>::layout);
    hsize_t dims[1] = {0};
    ASSERT_EQ(fixture::write_raw_dataset(f, fixture::index_path("ELEMENTAL/STRESS/QUAD_CN"),
                                         wrong.get(), 1, dims, nullptr),
              0);

    // The index exists but is empty, so the failure is an absent domain and not a missing dataset.
    lookup_result r = look_up(f, "ELEMENTAL/STRESS/QUAD4", 1);
    EXPECT_EQ(r.s.code, status_code::no_domain);
    EXPECT_EQ(failure_text(r.s),
              "No domain 1 found in the damain index dataset "
              "/INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4\n");

    // No index is written for this result in this file, which is a different failure from an empty
    // one.
    r = look_up(f, nodal, 1);
    EXPECT_EQ(r.s.code, status_code::dataset_not_found);
    EXPECT_EQ(failure_text(r.s),
              "No dataset with name /INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT was found\n");

    // An index whose records are of another size is refused, not searched.
    r = look_up(f, "ELEMENTAL/STRESS/QUAD_CN", 1);
    EXPECT_EQ(r.s.code, status_code::record_size_refused);
    EXPECT_EQ(r.offset, -77);
    EXPECT_EQ(failure_text(r.s),
              "Cannot read dataset /INDEX/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN: its records are "
              "64 bytes, expected 24 bytes of index_record\n");
}

}  // namespace
