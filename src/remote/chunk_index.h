// The index of a chunked dataset as version 1 B-tree nodes: what a node
// holds, read from its bytes, so that many chunks can be looked up together,
// one level of the index a round, where the library's lookup of a chunk
// walks the index's nodes in order up to it, one read after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace resquery {

// A node of a chunk index: its level (0 for the nodes that point at
// chunks) and, per child, the chunk offset where the child's part of the
// index begins (the first dimension's; the datasets read here have one)
// and the child's address. A key is an offset in each dimension and one
// more, in the element's bytes, 0 but in the node's last key; keys compare
// in that order. Child i covers the chunks from first_rows[i] up to
// first_rows[i + 1], the last one up to the last key, (end_row, end_bytes):
// a last key of the last chunk's own offset and the element's size holds
// that chunk.
struct chunk_index_node {
    unsigned level = 0;
    std::vector<std::uint64_t> first_rows;
    std::vector<std::uint64_t> children;
    std::uint64_t end_row = 0;
    std::uint64_t end_bytes = 0;
    // At level 0 a child is a chunk: its stored bytes and its filter mask.
    std::vector<std::uint32_t> stored_bytes;
    std::vector<std::uint32_t> filter_masks;
};

// Reads the node in bytes[0..size) of a one-dimensional dataset whose file
// has addresses of `address_bytes` bytes. False when the bytes are not such
// a node (another kind of index, a group's node, more dimensions) or do not
// hold all the entries they claim.
[[nodiscard]] bool read_chunk_index_node(const unsigned char* bytes, std::size_t size,
                                         unsigned address_bytes, chunk_index_node& node);

// The child of `node` whose part of the index holds the chunk that begins
// at `row`; -1 when none does.
long child_holding(const chunk_index_node& node, std::uint64_t row);

// Whether bytes[0..size) begin like a node of a chunk index.
bool looks_like_chunk_index_node(const unsigned char* bytes, std::size_t size);

}  // namespace resquery
