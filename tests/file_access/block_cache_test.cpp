// The one cache: within its byte budget whatever is put in, the block used
// least recently given up first, owners kept apart.
#include <gtest/gtest.h>

#include <cstring>

#include "file_access/block_cache.h"

using namespace resquery;

namespace {

unsigned char* put(block_cache& c, std::uint64_t owner, std::uint64_t number, std::size_t size,
                   unsigned char fill) {
    unsigned char* b = cache_insert(c, owner, number, size);
    if (b != nullptr) std::memset(b, fill, size);
    return b;
}

TEST(BlockCache, GivesUpTheBlockUsedLeastRecently) {
    block_cache c;
    cache_set_budget(c, 3 * (1024 + 128));  // three 1 KiB blocks with their cost
    const std::uint64_t a = cache_owner(c), b = cache_owner(c);
    ASSERT_NE(put(c, a, 0, 1024, 1), nullptr);
    ASSERT_NE(put(c, a, 1, 1024, 2), nullptr);
    ASSERT_NE(put(c, b, 0, 1024, 3), nullptr);  // another owner's block 0
    // Block (a, 0) used again: (a, 1) is now the oldest.
    const unsigned char* held = cache_find(c, a, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held[0], 1);
    ASSERT_NE(put(c, a, 2, 1024, 4), nullptr);
    EXPECT_EQ(cache_find(c, a, 1), nullptr);
    EXPECT_NE(cache_find(c, a, 0), nullptr);
    std::size_t size = 0;
    const unsigned char* other = cache_find(c, b, 0, &size);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[1023], 3);
    EXPECT_EQ(size, 1024u);
    EXPECT_LE(c.held, c.budget);
}

TEST(BlockCache, StaysWithinItsBudgetWhateverIsPut) {
    // Many small blocks and a few large ones, in turn: what is held never
    // passes the budget, counted with each entry's own cost.
    block_cache c;
    cache_set_budget(c, 64 * 1024);
    const std::uint64_t owner = cache_owner(c);
    for (std::uint64_t i = 0; i < 20000; ++i) {
        std::size_t size = i % 100 == 0 ? 16 * 1024 : 64;
        ASSERT_NE(put(c, owner, i, size, static_cast<unsigned char>(i)), nullptr);
        EXPECT_LE(c.held, c.budget) << i;
        const unsigned char* back = cache_find(c, owner, i);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back[size - 1], static_cast<unsigned char>(i));
    }
    EXPECT_GT(c.evictions, 0u);
    // A smaller budget gives up blocks at once.
    cache_set_budget(c, 4096);
    EXPECT_LE(c.held, 4096u);
}

TEST(BlockCache, DroppedBlocksAreGone) {
    block_cache c;
    const std::uint64_t a = cache_owner(c), b = cache_owner(c);
    for (std::uint64_t i = 0; i < 10; ++i) {
        ASSERT_NE(put(c, a, i, 100, 1), nullptr);
        ASSERT_NE(put(c, b, i, 100, 2), nullptr);
    }
    cache_drop(c, a, 3);
    EXPECT_EQ(cache_find(c, a, 3), nullptr);
    EXPECT_NE(cache_find(c, b, 3), nullptr);
    cache_drop_owner(c, b);
    for (std::uint64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(cache_find(c, b, i), nullptr);
        EXPECT_EQ(cache_find(c, a, i) != nullptr, i != 3);
    }
}

}  // namespace
