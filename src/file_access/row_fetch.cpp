#include "file_access/row_fetch.h"

#include <cstring>

namespace resquery {

status open_fetched_rows(record_source& source, std::uint64_t block_rows, std::size_t block_count,
                         fetched_rows& rows) {
    (void)block_count;
    rows = fetched_rows();
    rows.source = &source;
    rows.block_rows = block_rows > 0 ? block_rows : 1;
    rows.owner = cache_owner(*source.cache);
    rows.single_owner = cache_owner(*source.cache);
    if (rows.block_rows > SIZE_MAX / source.layout->size) return failure(status_code::out_of_memory);
    return status{};
}

const unsigned char* fetch_row(fetched_rows& rows, std::uint64_t row) {
    const std::size_t record = rows.source->layout->size;
    const std::uint64_t start = row - row % rows.block_rows;
    block_cache& cache = *rows.source->cache;
    if (start == rows.last_first && cache.evictions == rows.last_evictions)
        return rows.last_bytes + static_cast<std::size_t>(row - start) * record;

    const std::uint64_t extent = rows.source->extent;
    if (row >= extent) {
        rows.failure = failure(status_code::start_past_end);
        return nullptr;
    }
    // Rows of chunks the tool inflates are read where the inflated chunk
    // lies in the cache: no second copy, and the chunk every search passes
    // through stays as long as searches come back to it.
    if (rows.source->kind == reader_kind::inflated) {
        chunk_read result = chunk_read::done;
        const unsigned char* in_chunk = cached_chunk_row(*rows.source, row, result);
        if (in_chunk != nullptr) return in_chunk;
        if (result == chunk_read::failed) {
            rows.failure = failure(status_code::library_failed);
            return nullptr;
        }
    }
    const unsigned char* bytes = cache_find(cache, rows.owner, start);
    if (bytes == nullptr) {
        std::uint64_t n = extent - start < rows.block_rows ? extent - start : rows.block_rows;
        // Read aside first: the read may itself put blocks (inflated
        // chunks) into the cache, which could give up this one.
        const std::size_t size = static_cast<std::size_t>(n) * record;
        if (rows.scratch.size < size && !rows.scratch.allocate(size)) {
            rows.failure = failure(status_code::out_of_memory);
            return nullptr;
        }
        status s = read_source_rows(*rows.source, start, n, rows.scratch.data);
        ++rows.reads;
        rows.last_first = ~std::uint64_t{0};
        if (!s.ok()) {
            rows.failure = s;
            return nullptr;
        }
        unsigned char* block = cache_insert(cache, rows.owner, start, size);
        if (block == nullptr) {
            rows.failure = failure(status_code::out_of_memory);
            return nullptr;
        }
        std::memcpy(block, rows.scratch.data, size);
        rows.rows_read += n;
        bytes = block;
    }
    rows.last_bytes = bytes;
    rows.last_first = start;
    rows.last_evictions = cache.evictions;
    return bytes + static_cast<std::size_t>(row - start) * record;
}

std::size_t searches_held(const fetched_rows& rows) {
    // Locally a read costs what it costs whenever it is made: the searches
    // go one after the other, each through its own blocks, so that the
    // blocks one search comes back to are not pushed out by the others'.
    const record_source& source = *rows.source;
    if (!source.remote) return 1;
    // Remotely a round trip costs far more than a block: as many searches
    // as the cache holds the paths of (a dozen blocks each).
    std::size_t unit = source.kind == reader_kind::inflated ? source.chunks.chunk_bytes
                                      : static_cast<std::size_t>(rows.block_rows) * source.layout->size;
    std::size_t n = unit > 0 ? source.cache->budget / (16 * unit) : 1;
    return n < 1 ? 1 : n > 4096 ? 4096 : n;
}

namespace {

// A range this much wider than a block has its middle row read alone.
const std::uint64_t single_row_widths = 4;

bool read_alone(const fetched_rows& rows, std::uint64_t remaining) {
    // Rows of inflated chunks are read where the chunk lies in the cache.
    return remaining > single_row_widths * rows.block_rows &&
           rows.source->kind != reader_kind::inflated;
}

}  // namespace

const unsigned char* fetch_single_row(fetched_rows& rows, std::uint64_t row) {
    block_cache& cache = *rows.source->cache;
    const unsigned char* held = cache_find(cache, rows.single_owner, row);
    if (held != nullptr) return held;
    if (row >= rows.source->extent) {
        rows.failure = failure(status_code::start_past_end);
        return nullptr;
    }
    // A row held in a block already serves as well.
    const std::uint64_t start = row - row % rows.block_rows;
    const std::size_t record = rows.source->layout->size;
    const unsigned char* block = cache_find(cache, rows.owner, start);
    if (block != nullptr) return block + static_cast<std::size_t>(row - start) * record;
    unsigned char bytes[max_record_bytes];
    status s = read_source_rows(*rows.source, row, 1, bytes);
    ++rows.reads;
    if (!s.ok()) {
        rows.failure = s;
        return nullptr;
    }
    unsigned char* kept = cache_insert(cache, rows.single_owner, row, record);
    if (kept == nullptr) {
        rows.failure = failure(status_code::out_of_memory);
        return nullptr;
    }
    std::memcpy(kept, bytes, record);
    rows.rows_read += 1;
    return kept;
}

bool fetched_rows::want(const std::uint64_t* wanted, const std::uint64_t* remaining,
                        std::size_t count) {
    // A local reader reads each row when its search looks at it, one after
    // the other, so that nothing is read that a failed read would leave
    // unasked; a reader whose reads are round trips to a server gets the
    // set at once.
    if (!source->remote) return true;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* bytes = read_alone(*this, remaining[i])
                                         ? fetch_single_row(*this, wanted[i])
                                         : fetch_row(*this, wanted[i]);
        if (bytes == nullptr) return false;
    }
    return true;
}

bool fetched_rows::key(std::uint64_t row, std::uint64_t remaining, entity_id& key) {
    const unsigned char* bytes =
        read_alone(*this, remaining) ? fetch_single_row(*this, row) : fetch_row(*this, row);
    if (bytes == nullptr) return false;
    std::memcpy(&key, bytes, sizeof key);  // every record's first field is its key
    return true;
}

bool fetched_rows::key(std::uint64_t row, entity_id& key) {
    const unsigned char* bytes = fetch_row(*this, row);
    if (bytes == nullptr) return false;
    std::memcpy(&key, bytes, sizeof key);  // every record's first field is its key
    return true;
}

}  // namespace resquery
