// Nodes of a chunk index read from their bytes: what lookups of chunks
// would follow, and bytes that are not such a node refused without reading
// past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "file_access/chunk_index.h"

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

// ---------------------------------------------------------------------------
// Damaged indexes of whole files: the checked descent refuses them before
// the library walks them (a cycle would make its lookup recurse until the
// stack ends), for the chunks the tool inflates and for a pipeline the
// library reads itself, with a message and the programs' statuses.

#include <cstdlib>

#include "test_support.h"

namespace {

using testing_support::index_damage;

struct damage_case {
    const char* what;
    index_damage damage;
    const char* why;  // in the message; null: no damage, the rows printed
};

const damage_case damages[] = {
    {"an intact index", index_damage::none, nullptr},
    {"a node that is its own child", index_damage::self_child, "is reached twice"},
    {"a child that leads back to the root", index_damage::child_to_root, "not below its parent's"},
    {"a chunk of 0xffffffff bytes", index_damage::huge_stored_size, "claims 4294967295 stored bytes"},
    {"a chunk at 2^64-16", index_damage::wrapping_address, "lies past the end of the file"},
};

}  // namespace

TEST(CheckedDescent, DamagedIndexesAreRefusedBeforeTheLibraryWalksThem) {
    testing_support::temp_dir dir;
    ASSERT_EQ(setenv("RESQUERY", RESQUERY_BINARY, 1), 0);
    const std::string questions = dir.file("questions.txt");
    {
        std::FILE* f = std::fopen(questions.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1 NODAL/DISPLACEMENT 1 2 399\n", f);
        std::fclose(f);
    }
    for (int variant = 0; variant < 3; ++variant) {
        // Deflate, shuffle and deflate, deflate in the format of HDF5 1.8
        // (object headers of version 2).
        const bool shuffle = variant == 1, headers_v2 = variant == 2;
        for (const damage_case& c : damages) {
            SCOPED_TRACE(std::string(c.what) + (shuffle      ? ", shuffle and deflate"
                                                : headers_v2 ? ", headers of version 2"
                                                             : ", deflate"));
            const std::string path = dir.file("damaged.h5");
            ASSERT_EQ(testing_support::write_damaged_chunk_index(path, c.damage, shuffle, headers_v2),
                      0);
            testing_support::run_result r =
                testing_support::run_tool({path, "1", "NODAL/DISPLACEMENT", "1 2 399"});
            EXPECT_EQ(r.status, 0) << r.err;
            testing_support::run_result batch =
                testing_support::run_program(RESQUERY_BATCH_BINARY, {path, questions});
            if (c.why == nullptr) {
                EXPECT_EQ(testing_support::split_lines(r.out).size(), 5u) << r.out;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(batch.status, 0) << batch.err;
                continue;
            }
            const std::string said =
                "Cannot read dataset /KORVELD/RESULT/NODAL/DISPLACEMENT: its chunk index is damaged (";
            ASSERT_EQ(testing_support::tool_lines(r.err).size(), 1u) << r.err;
            EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
            EXPECT_EQ(batch.status, 1) << batch.err;
            EXPECT_NE(batch.err.find(said), std::string::npos) << batch.err;
            testing_support::run_result strict = testing_support::run_program(
                std::string(RESQUERY_SOURCE_DIR) + "/scripts/resquery-strict",
                {path, "1", "NODAL/DISPLACEMENT", "1 2 399"});
            EXPECT_EQ(strict.status, 6) << strict.err;
            // The check reads every row: the domain is unreadable, for the
            // reason the query gives.
            testing_support::run_result check =
                testing_support::run_program(RESQUERY_INFO_BINARY, {"--check", path});
            EXPECT_EQ(check.status, 3) << check.err;
            EXPECT_NE(check.out.find("domain 1: unreadable: rows from 1 cannot be read: " + said),
                      std::string::npos)
                << check.out;
            // A kind's summary reads its first and last keys: the same reason.
            testing_support::run_result summary =
                testing_support::run_program(RESQUERY_INFO_BINARY, {path, "NODAL/DISPLACEMENT"});
            EXPECT_NE(summary.err.find(said), std::string::npos) << summary.err;
        }
    }
}

