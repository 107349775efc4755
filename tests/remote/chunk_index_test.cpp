// Nodes of a chunk index read from their bytes: what lookups of chunks
// would follow, and bytes that are not such a node refused without reading
// past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "remote/chunk_index.h"

using namespace resquery;

namespace {

void put(std::vector<unsigned char>& out, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A node of `level` whose child i begins at rows[i], at address 1000 + i;
// the last row ends the node. Room is left for `capacity` children.
std::vector<unsigned char> node_bytes(unsigned level, const std::vector<std::uint64_t>& rows,
                                      unsigned capacity = 8) {
    std::vector<unsigned char> b = {'T', 'R', 'E', 'E', 1, static_cast<unsigned char>(level)};
    put(b, rows.size() - 1, 2);
    put(b, ~std::uint64_t{0}, 8);  // no siblings
    put(b, ~std::uint64_t{0}, 8);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        put(b, 5000 + i, 4);  // stored size
        put(b, i % 2, 4);     // filter mask
        put(b, rows[i], 8);
        put(b, i + 1 < rows.size() ? 0 : 48, 8);  // the element's bytes end the last key
        if (i + 1 < rows.size()) put(b, 1000 + i, 8);
    }
    b.resize(b.size() + (capacity + 1 - rows.size()) * 32, 0);
    return b;
}

}  // namespace

TEST(ChunkIndex, ANodeLeadsEachChunkToItsChild) {
    const std::vector<unsigned char> b = node_bytes(1, {0, 4096, 8192, 10240});
    chunk_index_node node;
    ASSERT_TRUE(read_chunk_index_node(b.data(), b.size(), 8, node));
    EXPECT_EQ(node.level, 1u);
    EXPECT_EQ(node.children, (std::vector<std::uint64_t>{1000, 1001, 1002}));
    const struct {
        std::uint64_t row;
        long child;
    } cases[] = {{0, 0}, {4095, 0}, {4096, 1}, {8191, 1}, {8192, 2}, {10240, 2}, {10241, -1}};
    for (const auto& c : cases) EXPECT_EQ(child_holding(node, c.row), c.child) << c.row;

    // A node of chunks whose last key is its last chunk's own offset, as
    // the index of a dataset written in one go ends.
    const std::vector<unsigned char> leaf = node_bytes(0, {0, 8, 16, 16});
    ASSERT_TRUE(read_chunk_index_node(leaf.data(), leaf.size(), 8, node));
    EXPECT_EQ(node.stored_bytes, (std::vector<std::uint32_t>{5000, 5001, 5002}));
    EXPECT_EQ(node.filter_masks, (std::vector<std::uint32_t>{0, 1, 0}));
    EXPECT_EQ(child_holding(node, 16), 2);
    EXPECT_EQ(child_holding(node, 17), -1);
}

TEST(ChunkIndex, BytesThatAreNoChunkIndexNodeAreRefused) {
    const std::vector<unsigned char> good = node_bytes(0, {0, 64, 128});
    chunk_index_node node;
    // Cut anywhere before its last key: never read past the end.
    const std::size_t needed = 8 + 16 + 2 * 32 + 24;
    for (std::size_t n = 0; n < needed; ++n)
        EXPECT_FALSE(read_chunk_index_node(good.data(), n, 8, node)) << n;
    EXPECT_TRUE(read_chunk_index_node(good.data(), needed, 8, node));

    std::vector<unsigned char> group = good;
    group[4] = 0;  // a group's node
    std::vector<unsigned char> other = good;
    other[0] = 'B';
    std::vector<unsigned char> too_many = good;
    too_many[6] = 200;  // more entries than the node holds
    const std::vector<unsigned char> backwards = node_bytes(0, {64, 0, 128});
    const std::vector<unsigned char> empty = node_bytes(0, {0});
    const std::vector<unsigned char>* refused[] = {&group, &other, &too_many, &backwards, &empty};
    for (std::size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i)
        EXPECT_FALSE(read_chunk_index_node(refused[i]->data(), refused[i]->size(), 8, node)) << i;
    EXPECT_FALSE(read_chunk_index_node(good.data(), good.size(), 9, node));
}
