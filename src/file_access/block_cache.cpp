// The readers' cache: its table of entries by key, and the list of entries
// from the one used most recently to the one used least recently.
#include "file_access/block_cache.h"

namespace resquery {

namespace {

const std::size_t npos = cache_entry::npos;

// What an entry costs besides its bytes (its record, its node in the map,
// the allocator's own), counted against the budget so that many small
// blocks (single rows) stay within it as large ones do.
const std::size_t entry_overhead = 128;

std::size_t hash_of(const cache_key& k) {
    std::uint64_t h = k.owner * 0x9E3779B97F4A7C15ull ^ k.number;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

// The slot of `key`, or of the free slot where it would go.
std::size_t slot_of(const block_cache& c, const cache_key& key) {
    const std::size_t mask = c.slots.size() - 1;
    std::size_t s = hash_of(key) & mask;
    while (c.slots[s] != npos && !(c.entries[c.slots[s]].key == key)) s = (s + 1) & mask;
    return s;
}

std::size_t find_entry(const block_cache& c, const cache_key& key) {
    if (c.slots.empty()) return npos;
    return c.slots[slot_of(c, key)];
}

void grow_slots(block_cache& c) {
    std::vector<std::size_t> old;
    old.swap(c.slots);
    c.slots.assign(old.empty() ? 1024 : 2 * old.size(), npos);
    for (std::size_t e : old)
        if (e != npos) c.slots[slot_of(c, c.entries[e].key)] = e;
}

void add_slot(block_cache& c, std::size_t entry) {
    if (2 * (c.where_count + 1) > c.slots.size()) grow_slots(c);
    c.slots[slot_of(c, c.entries[entry].key)] = entry;
    ++c.where_count;
}

// Frees the slot of `key`, moving the later members of its run back so
// that every search still finds them (deletion without tombstones).
void remove_slot(block_cache& c, const cache_key& key) {
    const std::size_t mask = c.slots.size() - 1;
    std::size_t hole = slot_of(c, key);
    if (c.slots[hole] == npos) return;
    c.slots[hole] = npos;
    --c.where_count;
    for (std::size_t s = (hole + 1) & mask; c.slots[s] != npos; s = (s + 1) & mask) {
        std::size_t home = hash_of(c.entries[c.slots[s]].key) & mask;
        // The member at s stays when its home lies cyclically in (hole, s].
        bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
        if (stays) continue;
        c.slots[hole] = c.slots[s];
        c.slots[s] = npos;
        hole = s;
    }
}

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
    remove_slot(c, e.key);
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
    std::size_t i = find_entry(cache, cache_key{owner, number});
    if (i == npos) return nullptr;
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
    add_slot(cache, i);
    link_newest(cache, i);
    return e.bytes.data;
}

void cache_drop(block_cache& cache, std::uint64_t owner, std::uint64_t number) {
    std::size_t i = find_entry(cache, cache_key{owner, number});
    if (i != npos) release(cache, i, false);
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
