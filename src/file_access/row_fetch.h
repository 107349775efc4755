// Rows of a record source fetched on demand, one at a time, through a small
// cache of blocks of rows read recently. A key search over a domain of
// millions of rows touches a few dozen of them; this reads those and no more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_access/memory.h"
#include "file_access/record_source.h"
#include "file_access/status.h"
#include "records/record_layout.h"

namespace resquery {

struct fetched_rows {
    record_source* source = nullptr;
    std::uint64_t block_rows = 0;     // rows per block
    std::size_t block_count = 0;      // blocks held
    heap_array<unsigned char> bytes;  // block_count blocks of block_rows records
    heap_array<std::uint64_t> first;  // first row of each block held; ~0 when empty
    // When each block last served a row: the one used least recently is
    // replaced, so the rows every search probes first (the middle of the
    // domain, its quarters...) stay while the searches go on.
    heap_array<std::uint64_t> used;
    std::uint64_t clock = 0;
    std::size_t last_hit = 0;         // the block that served the last row
    status failure;                   // why the last fetch failed
    std::uint64_t reads = 0;          // reads made from the dataset
    std::uint64_t rows_read = 0;      // rows those reads brought

    // The key of `row` (a row of the dataset, below its extent); false when
    // it cannot be read, with the reason in `failure`. For the key search.
    bool key(std::uint64_t row, entity_id& key);
};

// Sets `rows` up over `source` with `block_count` blocks of `block_rows`
// rows. Fails with out_of_memory.
[[nodiscard]] status open_fetched_rows(record_source& source, std::uint64_t block_rows,
                                       std::size_t block_count, fetched_rows& rows);

// The bytes of `row` in the cache (one record of the source's layout), or
// nullptr when the row cannot be read (the reason in rows.failure). Valid
// until the next fetch.
const unsigned char* fetch_row(fetched_rows& rows, std::uint64_t row);

}  // namespace resquery
