#include "file_access/block_cache.h"

namespace resquery {

namespace {

const std::size_t npos = cache_entry::npos;

// What an entry costs besides its bytes (its record, its node in the map,
// the allocator's own), counted against the budget so that many small
// blocks (single rows) stay within it as large ones do.
const std::size_t entry_overhead = 128;

void unlink(block_cache& c, std::size_t i) {
    cache_entry& e = c.entries[i];
    if (e.newer != npos) c.entries[e.newer].older = e.older; else c.newest = e.older;
    if (e.older != npos) c.entries[e.older].newer = e.newer; else c.oldest = e.newer;
    e.newer = e.older = npos;
}

void link_newest(block_cache& c, std::size_t i) {
    cache_entry& e = c.entries[i];
    e.older = c.newest;
    e.newer = npos;
    if (c.newest != npos) c.entries[c.newest].newer = i;
    c.newest = i;
    if (c.oldest == npos) c.oldest = i;
}

// Takes entry i out of the cache; its buffer is kept when `keep_buffer`.
void release(block_cache& c, std::size_t i, bool keep_buffer) {
    cache_entry& e = c.entries[i];
    unlink(c, i);
    c.where.erase(e.key);
    if (!keep_buffer) {
        c.held -= e.bytes.size + entry_overhead;
        e.bytes.reset();
        c.unused.push_back(i);
    }
    ++c.evictions;
}

}  // namespace

const unsigned char* cache_find(block_cache& cache, std::uint64_t owner, std::uint64_t number,
                                std::size_t* size) {
    auto it = cache.where.find(cache_key{owner, number});
    if (it == cache.where.end()) return nullptr;
    std::size_t i = it->second;
    if (cache.newest != i) {
        unlink(cache, i);
        link_newest(cache, i);
    }
    ++cache.hits;
    if (size != nullptr) *size = cache.entries[i].size;
    return cache.entries[i].bytes.data;
}

unsigned char* cache_insert(block_cache& cache, std::uint64_t owner, std::uint64_t number,
                            std::size_t size) {
    cache_drop(cache, owner, number);
    ++cache.misses;
    // Blocks used least recently make room; the first one whose buffer is
    // of the right size is taken over.
    std::size_t reuse = npos;
    while (cache.oldest != npos &&
           cache.held + (reuse == npos ? size + entry_overhead : 0) > cache.budget) {
        std::size_t victim = cache.oldest;
        bool same_size = reuse == npos && cache.entries[victim].bytes.size == size;
        release(cache, victim, same_size);
        if (same_size) reuse = victim;
    }
    std::size_t i = reuse;
    if (i == npos) {
        if (!cache.unused.empty()) {
            i = cache.unused.back();
            cache.unused.pop_back();
        } else {
            cache.entries.emplace_back();
            i = cache.entries.size() - 1;
        }
        if (!cache.entries[i].bytes.allocate(size == 0 ? 1 : size)) {
            cache.unused.push_back(i);
            return nullptr;
        }
        cache.held += cache.entries[i].bytes.size + entry_overhead;
    }
    cache_entry& e = cache.entries[i];
    e.key = cache_key{owner, number};
    e.size = size;
    cache.where[e.key] = i;
    link_newest(cache, i);
    return e.bytes.data;
}

void cache_drop(block_cache& cache, std::uint64_t owner, std::uint64_t number) {
    auto it = cache.where.find(cache_key{owner, number});
    if (it != cache.where.end()) release(cache, it->second, false);
}

void cache_drop_owner(block_cache& cache, std::uint64_t owner) {
    for (std::size_t i = cache.oldest; i != npos;) {
        std::size_t newer = cache.entries[i].newer;
        if (cache.entries[i].key.owner == owner) release(cache, i, false);
        i = newer;
    }
}

void cache_set_budget(block_cache& cache, std::size_t bytes) {
    cache.budget = bytes;
    while (cache.oldest != npos && cache.held > cache.budget && cache.oldest != cache.newest)
        release(cache, cache.oldest, false);
}

}  // namespace resquery
