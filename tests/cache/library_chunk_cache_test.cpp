// The library's chunk cache within the session's budget: a dataset the
// library reads itself has one, its bytes reserved from the budget; a
// dataset whose chunks the tool inflates has none.
#include <gtest/gtest.h>

#include <vector>

#include "remote/remote.h"
#include "session/session.h"
#include "test_support.h"

using namespace resquery;
using testing_support::temp_dir;

namespace {

// Runs the same steps on two files, one per reader, and keeps each one's raw rows so that the two
// readers can be compared at the end.
TEST(LibraryChunkCache, CountedForTheLibrarysReadsAndOffForTheToolsOwn) {
    temp_dir dir;
    // Indexed by the bool `shuffle`: rows[0] from the deflated file, rows[1] from the shuffled
    // one.
    std::vector<std::vector<unsigned char>> rows(2);
    for (bool shuffle : {false, true}) {
        SCOPED_TRACE(shuffle ? "shuffle and deflate" : "deflate");
        const std::string path = dir.file(shuffle ? "shuffled.h5" : "deflated.h5");
        ASSERT_EQ(testing_support::write_damaged_chunk_index(path, testing_support::index_damage::none,
                                                             shuffle),
                  0);
        file_handle file;
        ASSERT_TRUE(open_result_file(path.c_str(), file, nullptr).ok());
        query_session session;
        open_session(file.get(), session);
        session_target& target = target_of(session, kind_info(result_kind::displacement));
        ASSERT_TRUE(locate_target_result(session, target).ok());
        ASSERT_TRUE(open_target_result(session, target).ok());
        // Shuffle is what moves a dataset to the library's reader; with deflate alone the tool
        // reads the chunks.
        EXPECT_EQ(target.result.kind, shuffle ? reader_kind::library : reader_kind::chunks);

        plist_handle dapl(H5Dget_access_plist(target.result_dataset.get()));
        ASSERT_TRUE(dapl.valid());
        std::size_t slots = 0, bytes = 0;
        double w0 = 0;
        ASSERT_GE(H5Pget_chunk_cache(dapl.get(), &slots, &bytes, &w0), 0);
        // An exact match works because this new session has opened a single dataset, so no other
        // reservation adds to the sum.
        EXPECT_EQ(bytes, session.cache.reserved);
        if (shuffle) {
            EXPECT_GT(bytes, 0u);
            // cache_reserve grants at most half the budget, leaving the rest for blocks.
            EXPECT_LE(bytes, session.cache.budget / 2);
        } else {
            // With the equality above, this also shows that nothing stays reserved.
            EXPECT_EQ(bytes, 0u);
        }
        // Either way the same rows.
        const std::size_t record = target.result.layout->size;
        rows[shuffle].resize(400 * record);
        ASSERT_TRUE(read_source_rows(target.result, 0, 400, rows[shuffle].data()).ok());
        // Checked after the read, when blocks may have joined the reservation.
        EXPECT_LE(session.cache.held + session.cache.reserved, session.cache.budget);
    }
    EXPECT_EQ(rows[0], rows[1]);
}

}  // namespace
