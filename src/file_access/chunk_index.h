// The index of a chunked dataset as version 1 B-tree nodes: what a node
// holds, read from its bytes, and the checked descent from the index's root
// to the chunks a read needs. The library walks such an index with no
// check of its own: a node that leads back to itself makes its lookup
// recurse until the stack ends, and an entry may claim any size at any
// address. Every read of a chunked dataset with such an index is checked
// here first, and a dataset refused once is never handed to the library.
// Over a network the descent also looks many chunks up together, one level
// of the index a round, where the library's lookup of a chunk walks the
// index's nodes one read after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/status.h"
#include "cache/block_cache.h"
#include "file_access/byte_source.h"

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

// What the descent needs of a dataset's index: where its root node lies,
// the size of every node, the file's address size and base address (added
// to every address stored in the file), and the chunks' shape.
struct chunk_index_shape {
    std::uint64_t root = 0;  // in the file, the base address added
    std::uint64_t base = 0;
    std::size_t node_bytes = 0;
    unsigned address_bytes = 8;
    std::uint64_t chunk_rows = 0;
    std::size_t chunk_bytes = 0;
};

// The checked index of one dataset. `applies` when the dataset's chunks are
// indexed by a version 1 B-tree found in its header (the other indexes of
// newer files are the library's alone); `refused` once a descent met
// damage, with `why`: from then on every check fails at once.
struct chunk_index_check {
    bool applies = false;
    bool refused = false;
    std::string why;
    chunk_index_shape shape;
    byte_source bytes;
    // Where the nodes read and checked are kept, as their bytes, by address
    // (cache_kind::index_node of `owner`): the reader's cache, or the
    // check's own when it is given none. A node given up is read and
    // checked again when a descent needs it.
    block_cache* cache = nullptr;
    std::uint64_t owner = 0;
    std::unique_ptr<block_cache> own_cache;
};

// Where a chunk is stored, as its checked index says.
struct chunk_place {
    bool found = false;  // false: the index holds no such chunk (it reads as fill values)
    std::uint64_t address = 0;  // in the file, the base address added
    std::uint32_t stored_bytes = 0;
    std::uint32_t filter_mask = 0;
};

// The largest stored size a chunk of `chunk_bytes` may have: deflate's
// worst case is well under it, whatever the filters before it.
std::uint64_t plausible_stored_bytes(std::size_t chunk_bytes);

// Finds the chunk index of the chunked dataset with `rank` 1 whose object
// header lies at `header` (the base address added), reading the header
// (version 1 or 2, with its continuation blocks, bounded) for the layout
// message. Sets `shape` and returns true for a version 1 B-tree index;
// false for any other layout or index, or a header that cannot be read.
bool find_chunk_index_root(const byte_source& bytes, std::uint64_t header, unsigned address_bytes,
                           unsigned size_bytes, std::uint64_t base, chunk_index_shape& shape);

// The byte address of the object header of `object` in its file (before
// the base address is added); false when the library cannot say.
bool object_header_address(hid_t object, std::uint64_t& address);

// Sets `check` up for `dataset` (chunked, one dimension) over `bytes`, the
// dataset's byte source: its header read for the index's root. Nothing
// applies for a file of another driver (an empty source), a layout message
// this cannot find or another index.
void open_chunk_index(hid_t dataset, const byte_source& bytes, chunk_index_check& check);

// Rows [first, end) of a dataset.
struct row_span {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Checks the paths from the root to every chunk that holds a row of the
// spans: no node visited twice, every child at a lower level than its
// parent, every node and chunk within the file with no address that wraps,
// every stored size plausible; the nodes of each level read together.
// Success when the index does not apply; chunk_index_refused for `dataset`
// when damaged (and from then on, with no read); library_failed with its
// remote_reason when a read of the file failed.
[[nodiscard]] status check_chunk_spans(chunk_index_check& check, hid_t dataset,
                                       const row_span* spans, std::size_t n);

// Where the chunks beginning at rows[0..n) are, from the nodes a check of
// spans holding them has read: places[i] for rows[i]. A chunk whose path
// passes a node the cache has given up since is not found here (its reader
// looks it up on its own, checked again).
void chunk_places(chunk_index_check& check, const std::uint64_t* rows, std::size_t n,
                  chunk_place* places);

}  // namespace resquery
