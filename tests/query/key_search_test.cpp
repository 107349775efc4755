// Searches that advance together find, each, the row of its own search:
// over ascending, unsorted and repeated keys, with the rows each round looks
// at announced to the source.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "file_access/key_search.h"
#include "records/records.h"

using namespace resquery;

namespace {

// Rows in memory that record the probes announced and made.
struct counted_rows {
    const std::vector<entity_id>* keys;
    std::vector<std::uint64_t> announced;
    std::size_t rounds = 0;
    std::size_t fail_at = SIZE_MAX;  // the key() call that fails
    std::size_t calls = 0;
    bool key(std::uint64_t row, std::uint64_t, entity_id& key) {
        if (calls++ == fail_at) return false;
        key = (*keys)[row];
        return true;
    }
    bool want(const std::uint64_t* rows, const std::uint64_t*, std::size_t n) {
        ++rounds;
        announced.insert(announced.end(), rows, rows + n);
        return true;
    }
};

TEST(KeySearch, SearchesTogetherFindWhatEachFindsAlone) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        std::size_t n = rng() % 300;
        std::vector<entity_id> keys(n);
        entity_id k = -5;
        for (auto& key : keys) key = k += static_cast<entity_id>(rng() % 3);  // repeats too
        if (trial % 3 == 1 && n > 1)
            for (int s = 0; s < 5; ++s) std::swap(keys[rng() % n], keys[rng() % n]);
        if (trial % 3 == 2) std::shuffle(keys.begin(), keys.end(), rng);
        std::uint64_t first = n > 0 ? rng() % (n / 2 + 1) : 0;
        std::uint64_t len = n - first;

        std::vector<entity_id> wanted(1 + rng() % 20);
        for (auto& w : wanted) w = static_cast<entity_id>(rng() % 400) - 10;
        std::vector<std::uint64_t> together(wanted.size()), scratch(5 * wanted.size());
        counted_rows rows{&keys, {}, 0};
        ASSERT_TRUE(lower_bounds_together(rows, first, len, wanted.data(), wanted.size(),
                                          together.data(), scratch.data()));
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            counted_rows alone{&keys, {}, 0};
            std::uint64_t found = 0;
            ASSERT_TRUE(lower_bound_in(alone, first, len, wanted[i], found));
            EXPECT_EQ(together[i], found) << "trial " << trial << " id " << wanted[i];
        }
        // One round per level of the deepest search, every probe announced.
        EXPECT_EQ(rows.announced.size(), rows.calls);
        unsigned depth = 0;
        for (std::uint64_t m = len; m > 0; m >>= 1) ++depth;
        EXPECT_LE(rows.rounds, depth);
    }
}

TEST(KeySearch, AFailingSourceEndsTheSearches) {
    std::vector<entity_id> keys(100);
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<entity_id>(i);
    const entity_id wanted[] = {3, 50, 97};
    std::uint64_t found[3] = {0, 0, 0}, scratch[15];
    counted_rows rows{&keys, {}, 0};
    rows.fail_at = 4;
    EXPECT_FALSE(lower_bounds_together(rows, 0, keys.size(), wanted, 3, found, scratch));
}

}  // namespace
