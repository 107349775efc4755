// The one cache: every block of bytes kept for later (blocks of rows, single
// rows, inflated chunks, the remote file driver's blocks and kept ranges,
// the nodes of chunk indexes), keyed by (owner, kind, number), within one
// byte budget, with a policy that a scan of blocks read once cannot flush.
//
// A question's searches come back to the same rows (the middle of a domain,
// its quarters...), and so do later questions of a session: the budget, not
// the number of questions, bounds what is held.
//
// The policy: a segmented LRU whose probation segment makes it resistant to
// scans.
// - A block of rows put in for a read now goes to the probation segment.
//   Every other block goes to the protected segment at once (single rows,
//   inflated chunks, the driver's blocks and ranges, index nodes: each costs
//   a library call, an inflation or a round trip to fetch again, and they
//   are what later searches come back to), and so does a block fetched
//   ahead of a known use (the rows a round of remote searches asks for next:
//   its first find is its use).
// - A block on probation found again moves to the protected segment, unless
//   it is found soon after it came in (by the search that read it, or the
//   read of the row that search found): only a find after half of
//   probation's blocks have come in behind it counts as a use again (as the
//   "old blocks time" of database buffer pools); without this every block a
//   search ends in would be protected.
// - Probation holds at most `probation_entries` blocks (128: the last
//   searches' of a reader or two) and half the budget: beyond that its
//   oldest block is given up, whatever the budget, and its buffer taken over
//   by the block put in when it has the same size. A run of searches over a
//   thousand domains, whose blocks of rows are read once each, so gives up
//   only blocks read once, never the ones used again (the index's, the
//   middle of a domain's), and reuses the memory of a hundred blocks rather
//   than touching fresh pages up to the budget.
// - When the budget is full, probation's oldest block makes room while
//   probation holds more than half its blocks, else the protected block
//   used least recently.
// - A pinned block is never given up (the chunk being inflated while the
//   library's lookup of it may put the driver's blocks in); see cache_pin.
//
// The budget is stated for local files (default_cache_bytes) and for remote
// ones (remote_cache_bytes), and counts everything held: the blocks with
// each entry's own cost, and what is reserved (cache_reserve) for the HDF5
// library's chunk cache of each dataset the library reads itself (shuffle
// and deflate, other filters): the session opens such a dataset with a
// chunk cache of the bytes reserved (at most half the budget, for all such
// datasets together), held as long as the cache is. Datasets whose chunks
// the tool inflates, and contiguous ones, have the library's chunk cache
// off: their chunks are held here, once.
//
// Threads: a cache belongs to one thread at a time (its pointers stay valid
// until that thread puts the next block in, which the read path relies on).
// Threads that answer questions side by side each have their own cache and
// share one budget: each cache joins a cache_budget_pool, and a cache that
// would take the pool over its budget gives up blocks of its own (never
// another thread's) as the policy says. What all of them hold together so
// stays within the pool's budget, give or take the block each cache holds
// while it has nothing older to give up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/memory.h"

namespace resquery {

// The budget of a session that reads a local file: room for the chunks a
// search of a compressed domain passes through and some more (memory that is
// reused costs no page faults: on a 2M-row QUAD_CN domain of 768 KiB chunks,
// 16 MiB took 0.68x the time of 64 MiB), and for thousands of blocks of rows.
const std::size_t default_cache_bytes = std::size_t{16} << 20;

// The budget of a session that reads a remote file, the file driver's blocks
// included: a round trip costs far more than the memory that spares one.
const std::size_t remote_cache_bytes = std::size_t{64} << 20;

// The library's chunk cache of a dataset the library reads itself, at most,
// taken from the budget (and never more than half of it).
const std::size_t library_chunk_cache_bytes = std::size_t{32} << 20;

// What a block holds: the kinds keep the numbers of one owner apart.
enum class cache_kind : std::uint8_t {
    rows_block,      // a block of rows, by its first row
    single_row,      // one row read alone, by its row
    inflated_chunk,  // an inflated chunk, by its first row
    remote_block,    // an aligned block of a remote file (the driver's), by block number
    remote_range,    // a range of a remote file fetched alone and kept, by address
    index_node,      // a checked node of a chunk index, by address
};

// How a block put in is to be used.
enum class cache_use : std::uint8_t {
    now,    // read now, perhaps again later: on probation
    ahead,  // fetched for a use that comes: protected
};

// A block's key: its owner, its kind and its number. An owner is a number
// the cache gives out (cache_owner), one for each reader or file, so that a
// reader made where another one was never finds the other's blocks.
struct cache_key {
    std::uint64_t owner;
    cache_kind kind;
    std::uint64_t number;
    bool operator==(const cache_key& o) const {
        return owner == o.owner && kind == o.kind && number == o.number;
    }
};

// An entry: its key's parts (laid out so that an entry takes 56 bytes, which
// thousands of single rows multiply), its buffer, its place in its segment.
struct cache_entry {
    static const std::size_t npos = ~std::size_t{0};
    std::uint64_t owner = 0;
    std::uint64_t number = 0;
    heap_array<unsigned char> bytes;  // the block (a block of 0 bytes holds 1)
    std::size_t newer = npos, older = npos;
    std::uint32_t put_at = 0;  // when put on probation (block_cache::probation_puts)
    cache_kind kind = cache_kind::rows_block;
    bool protect = false;  // in the protected segment
    std::uint16_t pins = 0;
};

// One segment: a list from the block used most recently to the one used
// least recently.
struct cache_segment {
    std::size_t newest = cache_entry::npos, oldest = cache_entry::npos;
    std::size_t count = 0;
    std::size_t held = 0;  // bytes, with each entry's own cost
};

// One budget for the caches of several threads: the bytes all of them hold
// and reserve, counted together. Outlives every cache that joins it.
struct cache_budget_pool {
    std::size_t budget = default_cache_bytes;
    std::atomic<std::size_t> held{0};
};

// A cache's share of a pool: what it counts there, given back when the
// cache ends.
struct cache_pool_share {
    cache_budget_pool* pool = nullptr;
    std::size_t counted = 0;  // bytes of this cache counted in pool->held

    cache_pool_share() = default;
    cache_pool_share(const cache_pool_share&) = delete;
    cache_pool_share& operator=(const cache_pool_share&) = delete;
    cache_pool_share(cache_pool_share&& o) noexcept : pool(o.pool), counted(o.counted) {
        o.pool = nullptr;
        o.counted = 0;
    }
    cache_pool_share& operator=(cache_pool_share&& o) noexcept {
        if (this != &o) {
            leave();
            pool = o.pool;
            counted = o.counted;
            o.pool = nullptr;
            o.counted = 0;
        }
        return *this;
    }
    ~cache_pool_share() { leave(); }
    void leave() {
        if (pool != nullptr) pool->held.fetch_sub(counted, std::memory_order_relaxed);
        pool = nullptr;
        counted = 0;
    }
};

struct block_cache {
    std::size_t budget = default_cache_bytes;
    std::size_t held = 0;      // bytes of the buffers held, with each entry's own cost
    std::size_t reserved = 0;  // bytes of the budget reserved (cache_reserve)
    std::size_t probation_entries = 128;
    std::uint32_t probation_puts = 0;  // blocks put on probation so far (wrapping)
    cache_segment probation, protect;
    std::vector<cache_entry> entries;
    std::vector<std::size_t> unused;  // entries without a block
    // Where each held block's entry is: an open-addressing table of entry
    // numbers (npos where free), a power of two long, at most half full; a
    // search takes a probe or two, where a node-based map took a cache miss
    // per node and an allocation per block.
    std::vector<std::size_t> slots;
    std::size_t where_count = 0;  // slots in use
    // Grows whenever a block is given up, so that a pointer into the cache
    // taken at one value is known to be valid while it stays.
    std::uint64_t evictions = 0;
    std::uint64_t hits = 0, misses = 0;
    std::uint64_t owners = 0;  // owner numbers given out
    cache_pool_share share;    // the pool whose budget this cache keeps to, if any
};

// A new owner number.
inline std::uint64_t cache_owner(block_cache& cache) { return ++cache.owners; }

// The block (owner, kind, number), marked as used again, with its size;
// nullptr when it is not held. Valid until the next block is put in (or
// evictions changes).
const unsigned char* cache_find(block_cache& cache, std::uint64_t owner, cache_kind kind,
                                std::uint64_t number, std::size_t* size = nullptr);

// Whether the block is held, without marking it used.
bool cache_holds(const block_cache& cache, std::uint64_t owner, cache_kind kind,
                 std::uint64_t number);

// Room for the block (owner, kind, number) of `size` bytes, to be filled by
// the caller at once, given up by other blocks as the policy says (a buffer
// of the same size is reused). nullptr when memory cannot be had. A block
// that cannot be filled must be dropped again. A caller that fills it
// through a read that may put blocks in itself (a library read of a remote
// file) pins it first.
unsigned char* cache_insert(block_cache& cache, std::uint64_t owner, cache_kind kind,
                            std::uint64_t number, std::size_t size,
                            cache_use use = cache_use::now);

// Pins a held block, so that nothing given up for room takes it, or unpins
// it; pins count. False when it is not held.
bool cache_pin(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number);
void cache_unpin(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number);

// Gives up one block, or every block of an owner (when a reader closes).
void cache_drop(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number);
void cache_drop_owner(block_cache& cache, std::uint64_t owner);

// Changes the budget, giving up blocks until what is held fits (a block
// larger than the whole budget is still held while it is the only one).
void cache_set_budget(block_cache& cache, std::size_t bytes);

// Makes the cache keep to the budget of `pool` (with the other caches that
// joined it) in place of its own, giving up blocks for room at once; its
// probation segment is sized by the pool's budget. A cache joins one pool,
// once, before any other thread uses the pool.
void cache_join_pool(block_cache& cache, cache_budget_pool& pool);

// Counts `bytes` of memory held elsewhere (the library's chunk cache of a
// dataset) against the budget, giving up blocks to make room; returns what
// was reserved: at most half the budget, less what other reservations
// hold. cache_release gives it back.
std::size_t cache_reserve(block_cache& cache, std::size_t bytes);
void cache_release(block_cache& cache, std::size_t bytes);

}  // namespace resquery
