// Rows of a record source fetched on demand, one block of rows at a time,
// through the source's cache (cache/block_cache.h). A key search over
// a domain of millions of rows touches a few dozen of them; this reads those
// and no more, and a block read once is not read again while the cache
// holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "file_access/record_source.h"
#include "base/status.h"
#include "records/record_layout.h"

namespace resquery {

struct fetched_rows {
    record_source* source = nullptr;
    std::uint64_t block_rows = 0;  // rows per block
    // The owner number in the cache of the blocks of rows and the rows held
    // alone (cache_kind::rows_block, single_row).
    std::uint64_t owner = 0;
    // The block that served the last row, valid while the cache has given
    // up no block since (evictions unchanged).
    const unsigned char* last_bytes = nullptr;
    std::uint64_t last_first = ~std::uint64_t{0};
    std::uint64_t last_evictions = 0;
    heap_array<unsigned char> scratch;  // a block being read
    status failure;               // why the last fetch failed
    std::uint64_t reads = 0;      // reads made from the dataset
    std::uint64_t rows_read = 0;  // rows those reads brought

    // The key of `row` (a row of the dataset, below its extent); false when
    // it cannot be read, with the reason in `failure`.
    bool key(std::uint64_t row, entity_id& key);
    // The same for the key search, whose range of `remaining` rows has `row`
    // in its middle: while that range is far wider than a block the row is
    // read and held alone (later searches probe that very row again, and
    // none of its neighbours), after that with its block.
    bool key(std::uint64_t row, std::uint64_t remaining, entity_id& key);
    // The rows the next round of searches looks at, with their ranges: over
    // a remote file those not cached, and those of the next levels, are
    // asked of the source's reader in one want (want_source_rows) and kept
    // in the cache; locally nothing is read ahead. False when one cannot be
    // read.
    bool want(const std::uint64_t* rows, const std::uint64_t* remaining, std::size_t count);
};

// Sets `rows` up over `source` with blocks of `block_rows` rows, held by the
// source's cache. Fails with out_of_memory when a block cannot be sized.
[[nodiscard]] status open_fetched_rows(record_source& source, std::uint64_t block_rows,
                                       fetched_rows& rows);

// How many searches can advance together through `rows` with the rows
// each is at held by the cache: a block of rows each, or an inflated chunk.
std::size_t searches_held(const fetched_rows& rows);

// The bytes of `row` alone, held by the cache on its own; as fetch_row.
const unsigned char* fetch_single_row(fetched_rows& rows, std::uint64_t row);

// The bytes of `row` in the cache (one record of the source's layout), or
// nullptr when the row cannot be read (the reason in rows.failure). Valid
// until the next fetch.
const unsigned char* fetch_row(fetched_rows& rows, std::uint64_t row);

}  // namespace resquery
