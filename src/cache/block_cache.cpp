// The one cache: its table of entries by key, its two segments (probation
// and protected), each a list from the block used most recently to the one
// used least recently, and the giving up of blocks for room.
#include "cache/block_cache.h"

namespace resquery {

namespace {

const std::size_t npos = cache_entry::npos;

// What an entry costs besides its bytes (its record, its slot, the
// allocator's own), counted against the budget so that many small blocks
// (single rows) stay within it as large ones do.
const std::size_t entry_overhead = 128;

std::size_t hash_of(const cache_key& k) {
    std::uint64_t h = k.owner * 0x9E3779B97F4A7C15ull ^ k.number ^
                      (static_cast<std::uint64_t>(k.kind) << 56);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

cache_key key_of(const cache_entry& e) { return cache_key{e.owner, e.kind, e.number}; }

// The slot of `key`, or of the free slot where it would go.
std::size_t slot_of(const block_cache& c, const cache_key& key) {
    const std::size_t mask = c.slots.size() - 1;
    std::size_t s = hash_of(key) & mask;
    while (c.slots[s] != npos && !(key_of(c.entries[c.slots[s]]) == key)) s = (s + 1) & mask;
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
        if (e != npos) c.slots[slot_of(c, key_of(c.entries[e]))] = e;
}

void add_slot(block_cache& c, std::size_t entry) {
    if (2 * (c.where_count + 1) > c.slots.size()) grow_slots(c);
    c.slots[slot_of(c, key_of(c.entries[entry]))] = entry;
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
        std::size_t home = hash_of(key_of(c.entries[c.slots[s]])) & mask;
        // The member at s stays when its home lies cyclically in (hole, s].
        bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
        if (stays) continue;
        c.slots[hole] = c.slots[s];
        c.slots[s] = npos;
        hole = s;
    }
}

std::size_t cost_of(const cache_entry& e) { return e.bytes.size + entry_overhead; }

cache_segment& segment_of(block_cache& c, std::size_t i) {
    return c.entries[i].protect ? c.protect : c.probation;
}

void unlink(block_cache& c, std::size_t i) {
    cache_entry& e = c.entries[i];
    cache_segment& seg = segment_of(c, i);
    if (e.newer != npos) c.entries[e.newer].older = e.older; else seg.newest = e.older;
    if (e.older != npos) c.entries[e.older].newer = e.newer; else seg.oldest = e.newer;
    e.newer = e.older = npos;
    --seg.count;
    seg.held -= cost_of(e);
}

void link_newest(block_cache& c, std::size_t i, bool protect) {
    cache_entry& e = c.entries[i];
    e.protect = protect;
    cache_segment& seg = segment_of(c, i);
    e.older = seg.newest;
    e.newer = npos;
    if (seg.newest != npos) c.entries[seg.newest].newer = i;
    seg.newest = i;
    if (seg.oldest == npos) seg.oldest = i;
    ++seg.count;
    seg.held += cost_of(e);
}

// Takes entry i out of the cache; its buffer is kept when `keep_buffer`.
void release(block_cache& c, std::size_t i, bool keep_buffer) {
    cache_entry& e = c.entries[i];
    unlink(c, i);
    remove_slot(c, key_of(e));
    e.pins = 0;
    if (!keep_buffer) {
        c.held -= cost_of(e);
        e.bytes.reset();
        c.unused.push_back(i);
    }
    ++c.evictions;
}

// The oldest block of a segment that is not pinned, or npos.
std::size_t oldest_unpinned(const block_cache& c, const cache_segment& seg) {
    std::size_t i = seg.oldest;
    while (i != npos && c.entries[i].pins > 0) i = c.entries[i].newer;
    return i;
}

// The block to give up for room: probation's oldest while probation holds
// more than half its blocks, else (when `any`) protected's oldest, else
// probation's; npos when every candidate is pinned.
std::size_t victim(const block_cache& c, bool any) {
    if (!any || 2 * c.probation.count > c.probation_entries) {
        std::size_t i = oldest_unpinned(c, c.probation);
        if (i != npos || !any) return i;
    }
    std::size_t i = oldest_unpinned(c, c.protect);
    return i != npos ? i : oldest_unpinned(c, c.probation);
}

bool over_budget(const block_cache& c, std::size_t more) {
    const std::size_t own = c.held + c.reserved + more;
    if (c.share.pool == nullptr) return own > c.budget;
    // The others' bytes, as the pool counts them now, and this cache's own.
    const cache_budget_pool& pool = *c.share.pool;
    return pool.held.load(std::memory_order_relaxed) - c.share.counted + own > pool.budget;
}

// Brings what the pool counts of this cache up to date.
void count_in_pool(block_cache& c) {
    cache_pool_share& share = c.share;
    if (share.pool == nullptr) return;
    const std::size_t now = c.held + c.reserved;
    if (now >= share.counted)
        share.pool->held.fetch_add(now - share.counted, std::memory_order_relaxed);
    else
        share.pool->held.fetch_sub(share.counted - now, std::memory_order_relaxed);
    share.counted = now;
}

}  // namespace

const unsigned char* cache_find(block_cache& cache, std::uint64_t owner, cache_kind kind,
                                std::uint64_t number, std::size_t* size) {
    std::size_t i = find_entry(cache, cache_key{owner, kind, number});
    if (i == npos) return nullptr;
    cache_entry& e = cache.entries[i];
    // A block on probation found soon after it was put in (by the search
    // that read it, or the read of the row it found) stays where it is: it
    // is used again only when found after half of probation has come in
    // behind it.
    const bool soon = !e.protect && static_cast<std::uint32_t>(cache.probation_puts - e.put_at) <
                                        cache.probation_entries / 2;
    if (!soon && (!e.protect || cache.protect.newest != i)) {
        unlink(cache, i);
        link_newest(cache, i, true);
    }
    ++cache.hits;
    if (size != nullptr) *size = e.bytes.size;
    return e.bytes.data;
}

bool cache_holds(const block_cache& cache, std::uint64_t owner, cache_kind kind,
                 std::uint64_t number) {
    return find_entry(cache, cache_key{owner, kind, number}) != npos;
}

unsigned char* cache_insert(block_cache& cache, std::uint64_t owner, cache_kind kind,
                            std::uint64_t number, std::size_t size, cache_use use) {
    cache_drop(cache, owner, kind, number);
    ++cache.misses;
    // Only blocks of rows read now are on probation (see the header).
    const bool protect = use == cache_use::ahead || kind != cache_kind::rows_block;
    // Blocks make room, as the policy says; the first one given up whose
    // buffer is of the right size is taken over.
    std::size_t reuse = npos;
    for (;;) {
        const std::size_t more = reuse == npos ? size + entry_overhead : 0;
        const bool budget_full = over_budget(cache, more);
        const bool probation_full =
            !protect && cache.probation.count > 0 &&
            (cache.probation.count >= cache.probation_entries ||
             cache.probation.held + size + entry_overhead > cache.budget / 2);
        if (!budget_full && !probation_full) break;
        std::size_t v = victim(cache, budget_full);
        if (v == npos) break;  // all pinned: held over the budget for now
        bool same_size = reuse == npos && cache.entries[v].bytes.size == size;
        release(cache, v, same_size);
        if (same_size) reuse = v;  // its bytes stay counted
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
            count_in_pool(cache);
            return nullptr;
        }
        cache.held += cost_of(cache.entries[i]);
    }
    cache_entry& e = cache.entries[i];
    e.owner = owner;
    e.kind = kind;
    e.number = number;
    e.pins = 0;
    if (!protect) e.put_at = ++cache.probation_puts;
    add_slot(cache, i);
    link_newest(cache, i, protect);
    count_in_pool(cache);
    return e.bytes.data;
}

bool cache_pin(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number) {
    std::size_t i = find_entry(cache, cache_key{owner, kind, number});
    if (i == npos) return false;
    ++cache.entries[i].pins;
    return true;
}

void cache_unpin(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number) {
    std::size_t i = find_entry(cache, cache_key{owner, kind, number});
    if (i != npos && cache.entries[i].pins > 0) --cache.entries[i].pins;
}

void cache_drop(block_cache& cache, std::uint64_t owner, cache_kind kind, std::uint64_t number) {
    std::size_t i = find_entry(cache, cache_key{owner, kind, number});
    if (i == npos) return;
    release(cache, i, false);
    count_in_pool(cache);
}

void cache_drop_owner(block_cache& cache, std::uint64_t owner) {
    for (cache_segment* seg : {&cache.probation, &cache.protect}) {
        for (std::size_t i = seg->oldest; i != npos;) {
            std::size_t newer = cache.entries[i].newer;
            if (cache.entries[i].owner == owner) release(cache, i, false);
            i = newer;
        }
    }
    count_in_pool(cache);
}

void cache_set_budget(block_cache& cache, std::size_t bytes) {
    cache.budget = bytes;
    while (over_budget(cache, 0) && cache.probation.count + cache.protect.count > 1) {
        std::size_t v = victim(cache, true);
        if (v == npos) break;
        release(cache, v, false);
    }
    count_in_pool(cache);
}

void cache_join_pool(block_cache& cache, cache_budget_pool& pool) {
    cache.share.leave();
    cache.share.pool = &pool;
    cache.budget = pool.budget;
    cache_set_budget(cache, pool.budget);
}

std::size_t cache_reserve(block_cache& cache, std::size_t bytes) {
    const std::size_t most = cache.budget / 2;
    const std::size_t left = most > cache.reserved ? most - cache.reserved : 0;
    if (bytes > left) bytes = left;
    cache.reserved += bytes;
    cache_set_budget(cache, cache.budget);
    return bytes;
}

void cache_release(block_cache& cache, std::size_t bytes) {
    cache.reserved -= bytes < cache.reserved ? bytes : cache.reserved;
    count_in_pool(cache);
}

}  // namespace resquery
