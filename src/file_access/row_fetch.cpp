#include "file_access/row_fetch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "remote/remote.h"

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

namespace {

// A remote range this small (in bytes) is fetched whole in one request,
// which ends the search in it.
const std::size_t whole_range_bytes = 64 * 1024;
// Requests a round keeps in flight at most: the remote layer's connections.
const std::size_t requests_per_round = 32;

// The rows a search over [lo, lo + len) may probe in its next `levels`
// steps, whichever way its comparisons go.
void next_probes(std::uint64_t lo, std::uint64_t len, unsigned levels,
                 std::vector<std::uint64_t>& rows) {
    if (len == 0 || levels == 0) return;
    std::uint64_t half = len / 2;
    rows.push_back(lo + half);
    next_probes(lo, half, levels - 1, rows);
    next_probes(lo + half + 1, len - half - 1, levels - 1, rows);
}

}  // namespace

bool fetch_remote_rows(fetched_rows& rows, const std::uint64_t* wanted,
                       const std::uint64_t* remaining, std::size_t count) {
    record_source& source = *rows.source;
    block_cache& cache = *source.cache;
    const std::size_t record = source.layout->size;
    // As many levels ahead as keep a round within the connections: the rows
    // of the levels to come are known before a key is read.
    unsigned levels = 1;
    while (levels < 5 && count * ((std::size_t{2} << levels) - 1) <= requests_per_round) ++levels;

    std::vector<std::uint64_t> singles, blocks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t len = remaining[i];
        const std::uint64_t lo = wanted[i] - len / 2;
        if (len * record <= whole_range_bytes || !read_alone(rows, len)) {
            const std::uint64_t end = lo + len < source.extent ? lo + len : source.extent;
            for (std::uint64_t b = lo - lo % rows.block_rows; b < end; b += rows.block_rows)
                if (cache_find(cache, rows.owner, b) == nullptr) blocks.push_back(b);
        } else {
            std::vector<std::uint64_t> probes;
            next_probes(lo, len, levels, probes);
            for (std::uint64_t r : probes)
                if (r < source.extent && cache_find(cache, rows.single_owner, r) == nullptr &&
                    cache_find(cache, rows.owner, r - r % rows.block_rows) == nullptr)
                    singles.push_back(r);
        }
    }
    std::sort(singles.begin(), singles.end());
    singles.erase(std::unique(singles.begin(), singles.end()), singles.end());
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    if (singles.empty() && blocks.empty()) return true;

    std::vector<byte_range> ranges;
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (std::uint64_t r : singles) {
        ranges.push_back({source.direct_address + r * record, record});
        total += record;
    }
    for (std::uint64_t b : blocks) {
        std::uint64_t n = source.extent - b < rows.block_rows ? source.extent - b : rows.block_rows;
        ranges.push_back({source.direct_address + b * record, static_cast<std::size_t>(n) * record});
        total += static_cast<std::size_t>(n) * record;
    }
    if (rows.scratch.size < total && !rows.scratch.allocate(total)) {
        rows.failure = failure(status_code::out_of_memory);
        return false;
    }
    std::vector<unsigned char*> outs(ranges.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        outs[i] = rows.scratch.data + at;
        at += ranges[i].size;
    }
    std::string reason;  // kept by the file, for the program's message
    ++rows.reads;
    if (read_remote_ranges(source.dataset, ranges.data(), ranges.size(), outs.data(), reason) != 0) {
        rows.failure = failure(status_code::library_failed);
        return false;
    }
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const bool single = i < singles.size();
        const std::uint64_t number = single ? singles[i] : blocks[i - singles.size()];
        unsigned char* kept =
            cache_insert(cache, single ? rows.single_owner : rows.owner, number, ranges[i].size);
        if (kept == nullptr) {
            rows.failure = failure(status_code::out_of_memory);
            return false;
        }
        std::memcpy(kept, outs[i], ranges[i].size);
        rows.rows_read += ranges[i].size / record;
    }
    rows.last_first = ~std::uint64_t{0};
    return true;
}

bool fetched_rows::want(const std::uint64_t* wanted, const std::uint64_t* remaining,
                        std::size_t count) {
    // A local reader reads each row when its search looks at it, one after
    // the other, so that nothing is read that a failed read would leave
    // unasked; a reader whose reads are round trips to a server gets the
    // set at once, and the rows of the next levels with it.
    if (!source->remote) return true;
    if (source->kind == reader_kind::remote) return fetch_remote_rows(*this, wanted, remaining, count);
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
