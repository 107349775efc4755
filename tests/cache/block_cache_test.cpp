// The one cache: within its byte budget whatever is put in, owners and kinds
// kept apart, blocks read once given up before blocks used again, pinned
// blocks never given up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cache/block_cache.h"

using namespace resquery;

namespace {

const cache_kind rows = cache_kind::rows_block;

unsigned char* put(block_cache& c, std::uint64_t owner, std::uint64_t number, std::size_t size,
                   unsigned char fill, cache_kind kind = rows, cache_use use = cache_use::now) {
    unsigned char* b = cache_insert(c, owner, kind, number, size, use);
    if (b != nullptr) std::memset(b, fill, size);
    return b;
}

const unsigned char* get(block_cache& c, std::uint64_t owner, std::uint64_t number,
                         cache_kind kind = rows) {
    return cache_find(c, owner, kind, number);
}

TEST(BlockCache, GivesUpTheBlockUsedLeastRecently) {
    // Single rows are not on probation: a plain LRU.
    const cache_kind single = cache_kind::single_row;
    block_cache c;
    cache_set_budget(c, 3 * (1024 + 128));  // three 1 KiB blocks with their cost
    const std::uint64_t a = cache_owner(c), b = cache_owner(c);
    ASSERT_NE(put(c, a, 0, 1024, 1, single), nullptr);
    ASSERT_NE(put(c, a, 1, 1024, 2, single), nullptr);
    ASSERT_NE(put(c, b, 0, 1024, 3, single), nullptr);  // another owner's block 0
    // Block (a, 0) used again: (a, 1) is now the oldest.
    const unsigned char* held = get(c, a, 0, single);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held[0], 1);
    ASSERT_NE(put(c, a, 2, 1024, 4, single), nullptr);
    EXPECT_EQ(get(c, a, 1, single), nullptr);
    EXPECT_NE(get(c, a, 0, single), nullptr);
    std::size_t size = 0;
    const unsigned char* other = cache_find(c, b, single, 0, &size);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[1023], 3);
    EXPECT_EQ(size, 1024u);
    EXPECT_LE(c.held, c.budget);
}

TEST(BlockCache, StaysWithinItsBudgetWhateverIsPut) {
    // Many small blocks and a few large ones, in turn, of every kind, some
    // fetched ahead and some pinned a while: what is held never passes the
    // budget, counted with each entry's own cost.
    block_cache c;
    cache_set_budget(c, 64 * 1024);
    const std::uint64_t owner = cache_owner(c);
    const cache_kind kinds[] = {cache_kind::rows_block, cache_kind::single_row,
                                cache_kind::inflated_chunk, cache_kind::remote_block,
                                cache_kind::remote_range, cache_kind::index_node};
    for (std::uint64_t i = 0; i < 20000; ++i) {
        std::size_t size = i % 100 == 0 ? 16 * 1024 : 64;
        const cache_kind kind = kinds[i % 6];
        const cache_use use = i % 7 == 0 ? cache_use::ahead : cache_use::now;
        ASSERT_NE(put(c, owner, i, size, static_cast<unsigned char>(i), kind, use), nullptr);
        EXPECT_LE(c.held, c.budget) << i;
        const unsigned char* back = get(c, owner, i, kind);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back[size - 1], static_cast<unsigned char>(i));
        if (i % 50 == 0) {
            ASSERT_TRUE(cache_pin(c, owner, kind, i));
        }
        if (i % 50 == 10) cache_unpin(c, owner, kinds[(i - 10) % 6], i - 10);
    }
    EXPECT_GT(c.evictions, 0u);
    // A smaller budget gives up blocks at once; so does a reservation.
    cache_set_budget(c, 4096);
    EXPECT_LE(c.held, 4096u);
    cache_set_budget(c, 64 * 1024);
    for (std::uint64_t i = 0; i < 100; ++i) ASSERT_NE(put(c, owner, 30000 + i, 512, 1), nullptr);
    EXPECT_EQ(cache_reserve(c, 1 << 20), 32 * 1024u);  // half the budget at most
    EXPECT_LE(c.held + c.reserved, c.budget);
    EXPECT_EQ(cache_reserve(c, 1 << 20), 0u);  // and no more with a second
    cache_release(c, 32 * 1024);
    EXPECT_EQ(c.reserved, 0u);
}

TEST(BlockCache, KindsAndOwnersDoNotCollide) {
    // The same number under every kind and two owners: twelve blocks, each
    // with its own bytes, each dropped alone.
    block_cache c;
    const std::uint64_t a = cache_owner(c), b = cache_owner(c);
    const cache_kind kinds[] = {cache_kind::rows_block, cache_kind::single_row,
                                cache_kind::inflated_chunk, cache_kind::remote_block,
                                cache_kind::remote_range, cache_kind::index_node};
    unsigned char fill = 1;
    for (cache_kind k : kinds)
        for (std::uint64_t o : {a, b}) ASSERT_NE(put(c, o, 7, 16, fill++, k), nullptr);
    fill = 1;
    for (cache_kind k : kinds)
        for (std::uint64_t o : {a, b}) {
            const unsigned char* held = get(c, o, 7, k);
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(held[15], fill++);
        }
    cache_drop(c, a, cache_kind::remote_block, 7);
    EXPECT_EQ(get(c, a, 7, cache_kind::remote_block), nullptr);
    EXPECT_NE(get(c, b, 7, cache_kind::remote_block), nullptr);
    EXPECT_NE(get(c, a, 7, cache_kind::remote_range), nullptr);
    cache_drop_owner(c, b);
    for (cache_kind k : kinds) {
        EXPECT_EQ(get(c, b, 7, k), nullptr);
        EXPECT_EQ(get(c, a, 7, k) != nullptr, k != cache_kind::remote_block);
    }
}

TEST(BlockCache, BlocksUsedAgainSurviveAScanOfBlocksReadOnce) {
    // Room for 1024 blocks of rows. Eight are used again, later (the index,
    // a domain's middle); then a scan puts in thousands read once each, each
    // found once right after it came in: the eight stay, and the scan's
    // blocks take over each other's buffers, a probation's worth of them.
    block_cache c;
    const std::size_t block = 4096;
    cache_set_budget(c, 1024 * (block + 128));
    const std::uint64_t owner = cache_owner(c), scan = cache_owner(c);
    for (std::uint64_t i = 0; i < 8; ++i)
        ASSERT_NE(put(c, owner, i, block, static_cast<unsigned char>(i)), nullptr);
    for (std::uint64_t i = 0; i < 70; ++i) ASSERT_NE(put(c, scan, 100000 + i, block, 9), nullptr);
    for (std::uint64_t i = 0; i < 8; ++i) ASSERT_NE(get(c, owner, i), nullptr);
    for (std::uint64_t i = 0; i < 5000; ++i) {
        ASSERT_NE(put(c, scan, i, block, 9), nullptr);
        ASSERT_NE(get(c, scan, i), nullptr);
        ASSERT_LE(c.held, c.budget);
        ASSERT_LE(c.probation.count, c.probation_entries);
    }
    for (std::uint64_t i = 0; i < 8; ++i) {
        const unsigned char* held = get(c, owner, i);
        ASSERT_NE(held, nullptr) << i;
        EXPECT_EQ(held[block - 1], static_cast<unsigned char>(i));
    }
    // Buffers reused, not made anew: the memory of a probation's worth.
    EXPECT_LE(c.entries.size(), 8 + c.probation_entries + 1);
    EXPECT_LE(c.held, (8 + c.probation_entries) * (block + 128));
}

TEST(BlockCache, BlocksFetchedAheadWaitForTheirUse) {
    // Blocks fetched for a coming use are not pushed out by blocks read once
    // meanwhile.
    block_cache c;
    cache_set_budget(c, 32 * (256 + 128));
    c.probation_entries = 4;
    const std::uint64_t owner = cache_owner(c);
    for (std::uint64_t i = 0; i < 8; ++i)
        ASSERT_NE(put(c, owner, i, 256, 5, rows, cache_use::ahead), nullptr);
    for (std::uint64_t i = 100; i < 200; ++i) ASSERT_NE(put(c, owner, i, 256, 6), nullptr);
    for (std::uint64_t i = 0; i < 8; ++i) EXPECT_NE(get(c, owner, i), nullptr) << i;
}

TEST(BlockCache, APinnedBlockIsNeverGivenUp) {
    block_cache c;
    cache_set_budget(c, 2 * (1024 + 128));
    const std::uint64_t owner = cache_owner(c);
    unsigned char* pinned = put(c, owner, 0, 1024, 3);
    ASSERT_NE(pinned, nullptr);
    ASSERT_TRUE(cache_pin(c, owner, rows, 0));
    // The oldest block read once, yet held while pinned.
    for (std::uint64_t i = 1; i < 50; ++i) ASSERT_NE(put(c, owner, i, 1024, 4), nullptr);
    EXPECT_TRUE(cache_holds(c, owner, rows, 0));
    EXPECT_EQ(pinned[1023], 3);
    cache_unpin(c, owner, rows, 0);
    for (std::uint64_t i = 50; i < 60; ++i) ASSERT_NE(put(c, owner, i, 1024, 4), nullptr);
    EXPECT_EQ(get(c, owner, 0), nullptr);
}

}  // namespace

namespace {

// Caches of threads side by side, one pool's budget: each thread puts in
// and checks its own blocks of every size while the others do, and what
// all of them hold stays within the pool's budget but for a block each; a
// cache that ends gives its bytes back to the pool.
TEST(BlockCachePool, ThreadsKeepToOneBudgetAndKeepTheirOwnBlocks) {
    const int threads = 4;
    const std::size_t most_block = 4096 + 128;
    cache_budget_pool pool;
    pool.budget = 96 * 1024;
    std::atomic<std::size_t> worst{0};
    std::atomic<int> wrong{0};
    {
        std::vector<block_cache> caches(threads);
        for (block_cache& c : caches) cache_join_pool(c, pool);
        std::vector<std::thread> pool_threads;
        for (int t = 0; t < threads; ++t)
            pool_threads.emplace_back([&, t] {
                block_cache& c = caches[t];
                const std::uint64_t owner = cache_owner(c);
                for (std::uint64_t n = 0; n < 3000; ++n) {
                    const std::size_t size = 64 + (n * 977 + t * 131) % 4033;
                    const unsigned char fill = static_cast<unsigned char>(n * 7 + t);
                    if (put(c, owner, n, size, fill, n % 3 == 0 ? rows : cache_kind::single_row) ==
                        nullptr)
                        ++wrong;
                    // An earlier block, if still held, holds its own bytes.
                    const std::uint64_t back = n / 2;
                    std::size_t held_size = 0;
                    const unsigned char* b =
                        cache_find(c, owner, back % 3 == 0 ? rows : cache_kind::single_row, back,
                                   &held_size);
                    if (b != nullptr &&
                        (held_size != 64 + (back * 977 + t * 131) % 4033 ||
                         b[held_size - 1] != static_cast<unsigned char>(back * 7 + t)))
                        ++wrong;
                    std::size_t now = pool.held.load();
                    std::size_t seen = worst.load();
                    while (now > seen && !worst.compare_exchange_weak(seen, now)) {
                    }
                }
            });
        for (std::thread& th : pool_threads) th.join();
        std::size_t sum = 0;
        for (const block_cache& c : caches) sum += c.held + c.reserved;
        EXPECT_EQ(pool.held.load(), sum);
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(worst.load(), pool.budget + threads * most_block);
    EXPECT_EQ(pool.held.load(), 0u);  // every cache gave its bytes back
}

}  // namespace
