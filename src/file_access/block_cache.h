// The readers' cache: blocks of bytes that readers have read (blocks of rows
// fetched for the searches, inflated chunks), keyed by the reader that read
// them and a number of the reader's own, held within a byte budget, the one
// used least recently given up first. Every read of a reader that may be
// asked again goes through it, so the second look at a block is free and the
// counts say how many reads a question needed. (Below the readers, the remote
// file driver keeps the blocks of a remote file it fetched,
// remote/file_driver.h, and the library its own chunk cache.)
//
// A question's searches come back to the same rows (the middle of a domain,
// its quarters...), and so do later questions of a session: the budget, not
// the number of questions, bounds what is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory.h"

namespace resquery {

// The budget when none is given: room for the chunks a search of a
// compressed domain passes through and some more (memory that is reused
// costs no page faults: on a 2M-row QUAD_CN domain of 768 KiB chunks, 16 MiB
// took 0.68x the time of 64 MiB), and for thousands of blocks of rows.
const std::size_t default_cache_bytes = std::size_t{16} << 20;

// The budget of a session that reads a remote file: a round trip costs far
// more than the memory that spares one.
const std::size_t remote_cache_bytes = std::size_t{64} << 20;

// A block's key: its owner and its number. An owner is a number the cache
// gives out (cache_owner), one for each reader, so that a reader made where
// another one was never finds the other's blocks.
struct cache_key {
    std::uint64_t owner;
    std::uint64_t number;
    bool operator==(const cache_key& o) const { return owner == o.owner && number == o.number; }
};

struct cache_entry {
    cache_key key{0, 0};
    heap_array<unsigned char> bytes;
    std::size_t size = 0;  // bytes in use (the buffer may be larger)
    std::size_t newer = npos, older = npos;
    static const std::size_t npos = ~std::size_t{0};
};

struct block_cache {
    std::size_t budget = default_cache_bytes;
    std::size_t held = 0;  // bytes of the buffers held, with each entry's own cost
    std::vector<cache_entry> entries;
    std::vector<std::size_t> unused;  // entries without a block
    // Where each held block's entry is: an open-addressing table of entry
    // numbers (npos where free), a power of two long, at most half full; a
    // search takes a probe or two, where a node-based map took a cache miss
    // per node and an allocation per block.
    std::vector<std::size_t> slots;
    std::size_t where_count = 0;  // slots in use
    std::size_t newest = cache_entry::npos, oldest = cache_entry::npos;
    // Grows whenever a block is given up, so that a pointer into the cache
    // taken at one value is known to be valid while it stays.
    std::uint64_t evictions = 0;
    std::uint64_t hits = 0, misses = 0;
    std::uint64_t owners = 0;  // owner numbers given out
};

// A new owner number.
inline std::uint64_t cache_owner(block_cache& cache) { return ++cache.owners; }

// The block (owner, number), marked as just used, with its size; nullptr when
// it is not held.
const unsigned char* cache_find(block_cache& cache, std::uint64_t owner, std::uint64_t number,
                                std::size_t* size = nullptr);

// Room for the block (owner, number) of `size` bytes, to be filled by the
// caller, given up by blocks used least recently as the budget requires
// (a buffer of the same size is reused). nullptr when memory cannot be had.
// A block that cannot be filled must be dropped again.
unsigned char* cache_insert(block_cache& cache, std::uint64_t owner, std::uint64_t number,
                            std::size_t size);

// Gives up one block, or every block of an owner (when a reader closes).
void cache_drop(block_cache& cache, std::uint64_t owner, std::uint64_t number);
void cache_drop_owner(block_cache& cache, std::uint64_t owner);

// Changes the budget, giving up blocks until what is held fits (a block
// larger than the whole budget is still held while it is the only one).
void cache_set_budget(block_cache& cache, std::size_t bytes);

}  // namespace resquery
