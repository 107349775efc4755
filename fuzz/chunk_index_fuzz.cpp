// Fuzz target for the reading of chunk index nodes and the checked descent
// of a whole index, whose bytes come from the file as they are.
//
// An input whose first byte is from 0xe0 to 0xef is a whole file: 4 bytes
// give the address of a dataset's object header (least significant first),
// the rest is the file (resquery-fuzz-seeds --chunk-index writes real ones,
// of header versions 1 and 2). The reading of the header for the chunk
// index's root, continuation blocks included, must end, and any root it finds
// is the one of an 8-byte-address file at base 0.
//
// An input whose first byte is below 0xe0 is a node: that byte gives the size
// of the file's addresses, the rest is a node's bytes (in a buffer of exactly
// that size, so that any read past it is caught). An input whose first byte
// is 0xf0 or above is a file of chunk index nodes of 8-byte addresses, two
// to four entries each (nodes of 176 bytes), chunks of 4 rows of 48 bytes,
// its root at 0 (resquery-fuzz-seeds --chunk-index writes intact and damaged
// ones): the descent over every row must end, with a place inside the file
// for every chunk found, or refuse the index. Beyond "no crash", a node read
// is checked against what holds for any bytes:
//   - one child, first row, stored size and filter mask per entry;
//   - the first rows strictly increasing, the last key at or after the last;
//   - child_holding leads each child's first row to that child, every row
//     inside a child's part to it, and rows before the first or past the
//     last key to none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <hdf5.h>

#include "file_access/chunk_index.h"

using namespace resquery;

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "chunk_index_fuzz: %s (input of %zu bytes)\n", what, size);
    std::abort();
}

void check_row(const chunk_index_node& node, std::uint64_t row, std::size_t size) {
    const long c = child_holding(node, row);
    const std::size_t n = node.first_rows.size();
    const bool inside = row >= node.first_rows.front() &&
                        (row < node.end_row || (row == node.end_row && node.end_bytes > 0));
    if (!inside) {
        if (c != -1) fail("a row outside the node leads to a child", size);
        return;
    }
    if (c < 0 || static_cast<std::size_t>(c) >= n) fail("a row inside the node leads nowhere", size);
    const std::size_t k = static_cast<std::size_t>(c);
    if (node.first_rows[k] > row) fail("a row leads to a child that begins after it", size);
    if (k + 1 < n && row >= node.first_rows[k + 1])
        fail("a row leads to a child before the one whose part holds it", size);
}

// The checked descent over the index in `file` (see the top).
void descend(const std::uint8_t* data, std::size_t size) {
    static bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)quiet;
    std::vector<unsigned char> file(data, data + size);
    chunk_index_check check;
    check.applies = true;
    check.bytes.memory = file.data();
    check.bytes.size = file.size();
    check.shape.root = 0;
    check.shape.node_bytes = 8 + 2 * 8 + 4 * 8 + 5 * 24;
    check.shape.chunk_rows = 4;
    check.shape.chunk_bytes = 4 * 48;
    const row_span all{0, 1u << 20};
    const bool refused = !check_chunk_spans(check, -1, &all, 1).ok();
    if (refused != check.refused) fail("a refusal not kept", size);
    if (refused) {
        if (check_chunk_spans(check, -1, &all, 1).ok()) fail("a refused index checked again", size);
        return;
    }
    std::uint64_t rows[64];
    for (std::size_t i = 0; i < 64; ++i) rows[i] = 4 * i;
    chunk_place places[64];
    chunk_places(check, rows, 64, places);
    for (const chunk_place& p : places)
        if (p.found && (p.address > file.size() || p.stored_bytes > file.size() - p.address))
            fail("a chunk placed past the end of the file", size);
}

// The reading of the object header at the address in data[0..4) of the
// file data[4..) (see the top).
void read_header(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    const std::uint64_t header = data[0] | data[1] << 8 | data[2] << 16 |
                                 static_cast<std::uint64_t>(data[3]) << 24;
    std::vector<unsigned char> file(data + 4, data + size);
    byte_source bytes;
    bytes.memory = file.data();
    bytes.size = file.size();
    chunk_index_shape shape;
    if (find_chunk_index_root(bytes, header, 8, 8, 0, shape) &&
        (shape.address_bytes != 8 || shape.base != 0))
        fail("a root found with another address size or base", size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] >= 0xf0) {
        descend(data + 1, size - 1);
        return 0;
    }
    if (data[0] >= 0xe0) {
        read_header(data + 1, size - 1);
        return 0;
    }
    const unsigned address_bytes = data[0] % 10;
    std::vector<unsigned char> bytes(data + 1, data + size);
    chunk_index_node node;
    if (!read_chunk_index_node(bytes.data(), bytes.size(), address_bytes, node)) return 0;
    const std::size_t n = node.first_rows.size();
    if (n == 0 || node.children.size() != n || node.stored_bytes.size() != n ||
        node.filter_masks.size() != n)
        fail("entries of different counts", size);
    for (std::size_t i = 1; i < n; ++i)
        if (node.first_rows[i] <= node.first_rows[i - 1]) fail("first rows not increasing", size);
    if (node.end_row < node.first_rows.back() ||
        (node.end_row == node.first_rows.back() && node.end_bytes == 0))
        fail("a last key before the last entry", size);
    for (std::size_t i = 0; i < n; ++i) {
        if (child_holding(node, node.first_rows[i]) != static_cast<long>(i))
            fail("a child's first row leads elsewhere", size);
        check_row(node, node.first_rows[i] + 1, size);
        if (node.first_rows[i] > 0) check_row(node, node.first_rows[i] - 1, size);
    }
    check_row(node, node.end_row, size);
    if (node.end_row < UINT64_MAX) check_row(node, node.end_row + 1, size);
    return 0;
}
