/*
 * Checks read_rows, which reads a run of rows from an open dataset into a typed record array. The
 * tests cover exact round trips of every record layout, clamping of ranges that reach past the
 * end, and refusal of datasets with another record size or rank. Each dataset handle is closed
 * before the open objects are counted, so the count shows what read_rows left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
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


template <class R>
void expect_round_trip(fixture::storage s) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("rt.h5"));
    std::vector<R> rows = testing_support::random_records<R>(1000, sizeof(R));
    // `s` picks the storage form, so the same rows are read back once from contiguous and once
    // from compressed chunked storage.
    ASSERT_EQ(fixture::write_records(file.get(), "/data", rows.data(), rows.size(), s), 0);
    dataset_handle dataset(H5Dopen2(file.get(), "/data", H5P_DEFAULT));
    record_array<R> back;
    ASSERT_TRUE(read_rows(dataset.get(), 0, rows.size(), back).ok());
    ASSERT_EQ(back.size, rows.size());
    // Comparing bytes is stricter than comparing fields: with == a NaN differs from itself and 0.0
    // equals -0.0, while memcmp sees the stored bits.
    EXPECT_EQ(std::memcmp(back.data, rows.data(), rows.size() * sizeof(R)), 0)
        << record_traits<R>::layout.type_name;
    // A run from the middle.
    ASSERT_TRUE(read_rows(dataset.get(), 500, 7, back).ok());
    // `back` still held 1000 rows from the first read, so this also checks that reading into a
    // used array replaces its size instead of keeping or adding to it.
    ASSERT_EQ(back.size, 7u);
    EXPECT_EQ(std::memcmp(back.data, rows.data() + 500, 7 * sizeof(R)), 0);
    // Closed by hand, because the handle would otherwise live until the end of the function and be
    // counted as open.
    dataset.reset();
    EXPECT_EQ(open_objects(file.get()), 0);
}

TEST(ReadRows, EveryLayoutRoundTripsBitExact) {
    for (fixture::storage s : {fixture::storage::contiguous, fixture::storage::chunked_deflate}) {
        expect_round_trip<index_record>(s);
        expect_round_trip<displacement_record>(s);
        expect_round_trip<displacement_cplx_record>(s);
        expect_round_trip<quad4_stress_record>(s);
        expect_round_trip<quad_cn_stress_record>(s);
    }
}

// A range may reach past the last row and is then cut short, but it may not start past the end.
// Starting exactly at the end is allowed and gives no rows.
TEST(ReadRows, ClampsTheRangeAtTheDatasetsEnd) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("ten.h5"));
    std::vector<index_record> rows;
    // Each row's DOMAIN_ID is its own row number, so the loop at the end can tell from the content
    // whether the right rows came back.
    for (entity_id i = 0; i < 10; ++i) rows.push_back({i, i * 100, i});
    ASSERT_EQ(fixture::write_records(file.get(), "/ten", rows.data(), rows.size()), 0);
    ASSERT_EQ(fixture::write_records<index_record>(file.get(), "/empty", nullptr, 0), 0);

    struct clamp_case {
        const char* dataset;
        hsize_t start;
        hsize_t count;
        status_code code;
        std::size_t rows;
    };
    // The largest hsize_t, for ranges whose end cannot be represented. 5 + (huge - 2) wraps round
    // to 2, so code that compared start + count with the row count would go wrong; the expected
    // answer is rows 5 to 9.
    const hsize_t huge = UINT64_MAX;
    const status_code ok = status_code::ok, past = status_code::start_past_end;
    // With ten rows, start 8 and count 5 give 2 rows, start 10 gives 0 rows and still succeeds,
    // and start 11 fails. The start is judged even when no rows are asked for: start 1 with count
    // 0 fails on the empty dataset.
    const clamp_case cases[] = {
        {"/ten", 0, 10, ok, 10},        {"/ten", 8, 5, ok, 2},       {"/ten", 10, 5, ok, 0},
        {"/ten", 11, 1, past, 0},       {"/ten", 3, 0, ok, 0},       {"/ten", 0, huge, ok, 10},
        {"/ten", 5, huge - 2, ok, 5},   {"/ten", huge, 1, past, 0},  {"/ten", huge, huge, past, 0},
        {"/empty", 0, 0, ok, 0},        {"/empty", 0, 5, ok, 0},     {"/empty", 1, 0, past, 0},
    };
    for (const clamp_case& c : cases) {
        dataset_handle dataset(H5Dopen2(file.get(), c.dataset, H5P_DEFAULT));
        record_array<index_record> back;
        status s = read_rows(dataset.get(), c.start, c.count, back);
        EXPECT_EQ(s.code, c.code) << c.dataset << " " << c.start << " " << c.count;
        // Rows past the end are a quiet failure: no message of its own.
        EXPECT_EQ(failure_text(s), "") << c.dataset << " " << c.start << " " << c.count;
        // An ASSERT, because the loop below indexes `back` by its size. For the failing cases this
        // also demands an empty array.
        ASSERT_EQ(back.size, c.rows) << c.dataset << " " << c.start << " " << c.count;
        for (std::size_t i = 0; i < back.size; ++i) EXPECT_EQ(back[i].DOMAIN_ID, entity_id(c.start + i));
        dataset.reset();
        EXPECT_EQ(open_objects(file.get()), 0);
    }
}

TEST(ReadRows, RefusesOtherRecordSizesAndRanks) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("odd.h5"));
    hid_t f = file.get();
    std::vector<displacement_record> rows = testing_support::random_records<displacement_record>(4, 1);
    ASSERT_EQ(fixture::write_records(f, "/displacements", rows.data(), rows.size()), 0);
    type_handle displacement_type =
        fixture::make_compound_type(record_traits<displacement_record>::layout);
    // The same four rows arranged as 2 by 2, so that only the number of dimensions differs from a
    // readable dataset.
    hsize_t dims2[2] = {2, 2};
    ASSERT_EQ(fixture::write_raw_dataset(f, "/rank2", displacement_type.get(), 2, dims2, rows.data()), 0);
    // A scalar dataset has rank 0 and holds a single element, so only the first of the four rows
    // is stored.
    ASSERT_EQ(fixture::write_raw_dataset(f, "/scalar", displacement_type.get(), 0, nullptr, rows.data()), 0);

    struct refusal_case {
        const char* dataset;
        status_code code;
        std::string message;
    };
    const refusal_case cases[] = {
        {"/displacements", status_code::record_size_refused,
         "Cannot read dataset /displacements: its records are 64 bytes, expected 80 bytes of "
         "quad4_stress_record\n"},
        {"/rank2", status_code::rank_refused,
         "Cannot read dataset /rank2: it has 2 dimensions, expected 1\n"},
        {"/scalar", status_code::rank_refused,
         "Cannot read dataset /scalar: it has 0 dimensions, expected 1\n"},
    };
    for (const refusal_case& c : cases) {
        dataset_handle dataset(H5Dopen2(f, c.dataset, H5P_DEFAULT));
        record_array<quad4_stress_record> back;
        status s;
        // The size case asks for 80-byte records where 64-byte ones are stored. The rank cases ask
        // for the stored record type, so that the rank is the only possible reason for refusal.
        if (std::string(c.dataset) == "/displacements") {
            s = read_rows(dataset.get(), 0, 4, back);
        } else {
            record_array<displacement_record> same_size;
            s = read_rows(dataset.get(), 0, 4, same_size);
            EXPECT_EQ(same_size.size, 0u);
        }
        EXPECT_EQ(s.code, c.code) << c.dataset;
        // Holds for the rank cases simply because `back` was not passed to read_rows there; their
        // own array is checked above.
        EXPECT_EQ(back.size, 0u);
        EXPECT_EQ(failure_text(s), c.message);
        dataset.reset();
        EXPECT_EQ(open_objects(f), 0);
    }
}

}  // namespace
