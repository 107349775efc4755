#include "remote/chunk_index.h"

#include <algorithm>
#include <cstring>

namespace resquery {

namespace {

std::uint64_t little_endian(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// A node: "TREE", its type (1 for a chunk index), its level, the entries
// used (2 bytes), the addresses of its siblings; then key 0, child 0, key 1,
// ..., key N. A key is the chunk's stored size (4 bytes), its filter mask
// (4 bytes) and its offset in each dimension, the element's bytes as one
// more (8 bytes each).
constexpr std::size_t signature_bytes = 4;
constexpr unsigned chunk_node_type = 1;
constexpr std::size_t key_bytes = 4 + 4 + 2 * 8;

}  // namespace

bool looks_like_chunk_index_node(const unsigned char* bytes, std::size_t size) {
    return size > signature_bytes + 1 && std::memcmp(bytes, "TREE", signature_bytes) == 0 &&
           bytes[signature_bytes] == chunk_node_type;
}

bool read_chunk_index_node(const unsigned char* bytes, std::size_t size, unsigned address_bytes,
                           chunk_index_node& node) {
    if (address_bytes < 2 || address_bytes > 8) return false;
    const std::size_t header = signature_bytes + 1 + 1 + 2 + 2 * std::size_t{address_bytes};
    if (size < header + key_bytes || !looks_like_chunk_index_node(bytes, size)) return false;
    const unsigned level = bytes[5];
    const std::size_t entries = little_endian(bytes + 6, 2);
    const std::size_t entry_bytes = key_bytes + address_bytes;
    if (entries == 0 || (size - header - key_bytes) / entry_bytes < entries) return false;
    node.level = level;
    node.first_rows.resize(entries);
    node.children.resize(entries);
    node.stored_bytes.resize(entries);
    node.filter_masks.resize(entries);
    const unsigned char* at = bytes + header;
    for (std::size_t i = 0; i < entries; ++i, at += entry_bytes) {
        // The key's first offset; the datatype's offset after it is always 0.
        if (little_endian(at + 16, 8) != 0) return false;
        node.stored_bytes[i] = static_cast<std::uint32_t>(little_endian(at, 4));
        node.filter_masks[i] = static_cast<std::uint32_t>(little_endian(at + 4, 4));
        node.first_rows[i] = little_endian(at + 8, 8);
        node.children[i] = little_endian(at + key_bytes, address_bytes);
        if (i > 0 && node.first_rows[i] <= node.first_rows[i - 1]) return false;
    }
    // The last key ends the node's part of the index.
    node.end_row = little_endian(at + 8, 8);
    node.end_bytes = little_endian(at + 16, 8);
    return node.end_row > node.first_rows.back() ||
           (node.end_row == node.first_rows.back() && node.end_bytes > 0);
}

long child_holding(const chunk_index_node& node, std::uint64_t row) {
    // The key (row, 0) against the node's first and last keys.
    if (node.first_rows.empty() || row < node.first_rows.front() || row > node.end_row ||
        (row == node.end_row && node.end_bytes == 0))
        return -1;
    auto after = std::upper_bound(node.first_rows.begin(), node.first_rows.end(), row);
    return static_cast<long>(after - node.first_rows.begin()) - 1;
}

}  // namespace resquery
