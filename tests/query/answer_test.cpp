// The answer over records as bytes of a layout known only at run time: a
// strain dataset, of none of the four kinds, answered whole and on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "query/answer.h"
#include "test_support.h"

using namespace resquery;
using testing_support::temp_dir;

namespace {

// Every ID answered, in order: its record's bytes, or empty for a miss.
struct kept_answers {
    // Must be set before any records arrive, because print_records steps through them by it.
    std::size_t size = 0;  // bytes per record
    std::vector<std::pair<entity_id, std::string>> answers;
};

// These three do nothing, as the test compares only which IDs are answered and with what bytes.
void report_row_range(kept_answers&, entity_id, entity_id, entity_id) {}
void print_header(kept_answers&, const result_kind_info&) {}
void settle_output(kept_answers&) {}
// Takes `n` records laid end to end. The key is the first 8 bytes of each, copied out because a
// record may start at any address.
void print_records(kept_answers& sink, const unsigned char* records, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* r = records + i * sink.size;
        entity_id key;
        std::memcpy(&key, r, sizeof key);
        sink.answers.emplace_back(key, std::string(reinterpret_cast<const char*>(r), sink.size));
    }
}
// Both ends belong to the range, and `first` must not exceed `last`. The test before the increment
// lets `last` be the largest ID without overflow.
void report_misses(kept_answers& sink, entity_id first, entity_id last) {
    for (entity_id id = first;; ++id) {
        sink.answers.emplace_back(id, std::string());
        if (id == last) break;
    }
}
bool sink_failed(const kept_answers&) { return false; }

TEST(AnswerOverBytes, ARecordLayoutOfNoKindIsAnsweredWholeAndOnDemand) {
    const record_layout& layout = fixture::strain_layout;
    // Keys 2, 4, ... 200: every odd ID misses, and IDs past both ends.
    const std::size_t n = 100;
    std::vector<unsigned char> rows(n * layout.size);
    for (std::size_t i = 0; i < n; ++i)
        fixture::fill_record(layout, rows.data() + i * layout.size,
                             static_cast<entity_id>(2 * (i + 1)), 1);
    // The request is out of order and overlaps itself: 3, 50 and 100 are named alone and lie in
    // 0:300 as well. Answers must follow the order that expand_ids gives.
    const id_list ids = parse_id_list("1:7 50 199:205 100 3 0:300");
    std::vector<std::pair<entity_id, std::string>> expected;
    for (entity_id id : expand_ids(ids)) {
        bool stored = id >= 2 && id <= 200 && id % 2 == 0;
        // Row i holds key 2 * (i + 1), so ID 50 is in row 24. A miss uses offset 0 only to keep
        // the pointer inside the rows; it is not read.
        const char* r = reinterpret_cast<const char*>(rows.data()) +
                        (stored ? static_cast<std::size_t>(id / 2 - 1) * layout.size : 0);
        expected.emplace_back(id, stored ? std::string(r, layout.size) : std::string());
    }

    for (fixture::storage storage : {fixture::storage::contiguous,
                                     fixture::storage::chunked_deflate}) {
        SCOPED_TRACE(storage == fixture::storage::contiguous ? "contiguous" : "deflate");
        temp_dir dir;
        fixture::tuning small_chunks;
        // At 16 rows a chunk the 100 rows take seven chunks, the last with only 4, so reads have
        // to cross chunk borders.
        small_chunks.chunk_rows = 16;
        {
            // The handle's own block ends before the file is opened again for reading.
            file_handle out = fixture::create_file(dir.file("strain.h5"));
            ASSERT_EQ(fixture::write_dataset(out.get(), "/STRAIN", layout, rows.data(), n,
                                             storage, fixture::byte_order::native,
                                             small_chunks),
                      0);
        }
        file_handle file(H5Fopen(dir.file("strain.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        dataset_handle dataset(H5Dopen2(file.get(), "/STRAIN", H5P_DEFAULT));
        // Declared before the source that is opened with it, so it is destroyed after it.
        block_cache cache;
        record_source source;
        ASSERT_TRUE(open_record_source(dataset.get(), layout, source, cache).ok());
        // One domain over all 100 rows, starting at row 0.
        const domain_span domain{0, n};

        kept_answers whole;
        whole.size = layout.size;
        query_counts counts;
        ASSERT_TRUE(answer_whole(answers_to(whole), source, domain, ids, counts).ok());
        // The flag shows that the whole read really ran; equal answers alone would not tell the
        // two ways apart.
        EXPECT_TRUE(counts.whole);
        EXPECT_EQ(whole.answers, expected);

        // Small blocks and pieces of three rows: the windows read in pieces.
        query_options pieces;
        pieces.piece_rows = 3;
        // The default options and the small pieces must give the same answers, so the piece size
        // may change only how rows are read.
        for (const query_options& options : {query_options(), pieces}) {
            fetched_rows fetch;
            // Opened anew for each set of options, so rows fetched in one round cannot serve the
            // next.
            ASSERT_TRUE(open_fetched_rows(source, 4, fetch).ok());
            kept_answers demand;
            demand.size = layout.size;
            query_counts c;
            ASSERT_TRUE(
                answer_on_demand(answers_to(demand), fetch, domain, ids, options, c).ok());
            EXPECT_FALSE(c.whole);
            // At least one window must have been read, or the pieces would not have been put to
            // use.
            EXPECT_GT(c.window_reads, 0u);
            EXPECT_EQ(demand.answers, expected);
        }
    }
}

}  // namespace
