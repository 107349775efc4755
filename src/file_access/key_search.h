// The key search: over rows in ascending key order, the first row whose key
// is not less than the wanted key (a lower bound over signed 64-bit keys).
// While the remaining length is positive it looks at the middle row of the
// remaining range: if its key is less than the wanted key the search goes on
// with the rows after it, else with the rows before it, the middle one staying
// a candidate. With duplicate keys the first in row order is found. The order
// of the rows is not checked.
//
// One search serves every row source: an array in memory, or rows fetched on
// demand from a dataset. A source offers
//   bool key(std::uint64_t row, std::uint64_t remaining, entity_id& key)
// which gives the key of a row, or false when the row cannot be had (the
// source keeps the reason); `remaining` is the length of the range the
// search is narrowing, whose middle the row is: a source that reads rows
// from a dataset reads the row alone while the range is wide (the next
// probe lies far from it), and its neighbours with it once the rest of the
// search falls near it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/record_layout.h"

namespace resquery {

// Rows held in memory.
template <class R>
struct memory_rows {
    const R* rows;
    bool key(std::uint64_t row, std::uint64_t, entity_id& key) const {
        key = record_traits<R>::key(rows[row]);
        return true;
    }
    bool want(const std::uint64_t*, const std::uint64_t*, std::size_t) const { return true; }
};

// Searches rows [first, first + n) of `source` for `wanted`; `found` is the
// lower bound, first + n when every key is less. False when the source
// failed.
template <class Source>
[[nodiscard]] bool lower_bound_in(Source& source, std::uint64_t first, std::uint64_t n,
                                  entity_id wanted, std::uint64_t& found) {
    std::uint64_t len = n;
    while (len > 0) {
        std::uint64_t half = len / 2;
        std::uint64_t mid = first + half;
        entity_id key;
        if (!source.key(mid, len, key)) return false;
        if (key < wanted) {
            first = mid + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    found = first;
    return true;
}

// Many searches over rows [first, first + n) of `source` at once: found[i]
// is the lower bound of wanted[i]. The searches advance together, one probe
// each per round, and before each round the source is told the rows that
// round will look at and the lengths of their ranges (source.want(rows,
// remaining, count)), so that it can fetch them together: one round trip per level of the searches rather than one per
// probe. Each search makes exactly the comparisons of lower_bound_in, so its
// answer is the same whatever the order of the rows. `scratch` holds
// 5 * count values. False when the source failed.
template <class Source>
[[nodiscard]] bool lower_bounds_apart(Source& source, const std::uint64_t* firsts,
                                      const std::uint64_t* ns, const entity_id* wanted,
                                      std::size_t count, std::uint64_t* found,
                                      std::uint64_t* scratch);

template <class Source>
[[nodiscard]] bool lower_bounds_together(Source& source, std::uint64_t first, std::uint64_t n,
                                         const entity_id* wanted, std::size_t count,
                                         std::uint64_t* found, std::uint64_t* scratch) {
    // found[] holds the ranges' starts and lengths on the way in.
    std::uint64_t* ns = scratch + 4 * count;
    for (std::size_t i = 0; i < count; ++i) {
        found[i] = first;
        ns[i] = n;
    }
    return lower_bounds_apart(source, found, ns, wanted, count, found, scratch);
}

// The same with a range of its own for each search, [firsts[i], firsts[i] +
// ns[i]) (searches of many domains); `found` may be `firsts`. `scratch` holds
// 4 * count values (5 * count for lower_bounds_together).
template <class Source>
bool lower_bounds_apart(Source& source, const std::uint64_t* firsts, const std::uint64_t* ns,
                        const entity_id* wanted, std::size_t count, std::uint64_t* found,
                        std::uint64_t* scratch) {
    std::uint64_t* lows = scratch;
    std::uint64_t* lens = scratch + count;
    std::uint64_t* probes = scratch + 2 * count;
    std::uint64_t* widths = scratch + 3 * count;
    for (std::size_t i = 0; i < count; ++i) {
        lows[i] = firsts[i];
        lens[i] = ns[i];
    }
    for (;;) {
        std::size_t active = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (lens[i] > 0) {
                probes[active] = lows[i] + lens[i] / 2;
                widths[active++] = lens[i];
            }
        if (active == 0) break;
        if (!source.want(probes, widths, active)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (lens[i] == 0) continue;
            std::uint64_t half = lens[i] / 2;
            std::uint64_t mid = lows[i] + half;
            entity_id key;
            if (!source.key(mid, lens[i], key)) return false;
            if (key < wanted[i]) {
                lows[i] = mid + 1;
                lens[i] -= half + 1;
            } else {
                lens[i] = half;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) found[i] = lows[i];
    return true;
}

// The lower bound over an array in memory; n when every key is less.
template <class R>
std::size_t lower_bound_key(const R* rows, std::size_t n, entity_id wanted) {
    memory_rows<R> source{rows};
    std::uint64_t found = n;
    (void)lower_bound_in(source, 0, n, wanted, found);  // memory cannot fail
    return static_cast<std::size_t>(found);
}

// Index of the record whose key equals `wanted` (the first one when keys
// repeat), or n when there is none.
template <class R>
std::size_t find_key(const R* rows, std::size_t n, entity_id wanted) {
    std::size_t i = lower_bound_key(rows, n, wanted);
    if (i < n && record_traits<R>::key(rows[i]) == wanted) return i;
    return n;
}

}  // namespace resquery
