// Rows fetched on demand in blocks through the readers' cache, and the rows
// a round of searches asks for fetched together.
#include "file_access/row_fetch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>


namespace resquery {

status open_fetched_rows(record_source& source, std::uint64_t block_rows, fetched_rows& rows) {
    rows = fetched_rows();
    rows.source = &source;
    rows.block_rows = block_rows > 0 ? block_rows : 1;
    rows.owner = cache_owner(*source.cache);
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
    if (rows.source->kind == reader_kind::chunks) {
        chunk_read result = chunk_read::done;
        status why;
        const unsigned char* in_chunk = cached_chunk_row(*rows.source, row, result, why);
        if (in_chunk != nullptr) return in_chunk;
        if (result == chunk_read::failed) {
            rows.failure = why.ok() ? failure(status_code::library_failed) : std::move(why);
            return nullptr;
        }
    }
    const unsigned char* bytes = cache_find(cache, rows.owner, cache_kind::rows_block, start);
    if (bytes == nullptr) {
        std::uint64_t n = extent - start < rows.block_rows ? extent - start : rows.block_rows;
        const std::size_t size = static_cast<std::size_t>(n) * record;
        rows.last_first = ~std::uint64_t{0};
        // Read aside first when the read may itself put blocks into the
        // cache (inflated chunks; the remote file driver's blocks), which
        // could give up this one.
        const bool aside = rows.source->kind == reader_kind::chunks || is_remote(rows.source->bytes);
        if (aside) {
            if (rows.scratch.size < size && !rows.scratch.allocate(size)) {
                rows.failure = failure(status_code::out_of_memory);
                return nullptr;
            }
            status s = read_source_rows(*rows.source, start, n, rows.scratch.data);
            ++rows.reads;
            if (!s.ok()) {
                rows.failure = s;
                return nullptr;
            }
        }
        unsigned char* block = cache_insert(cache, rows.owner, cache_kind::rows_block, start, size);
        if (block == nullptr) {
            rows.failure = failure(status_code::out_of_memory);
            return nullptr;
        }
        if (aside) {
            std::memcpy(block, rows.scratch.data, size);
        } else {
            // Other reads leave the cache as it is: straight into the block.
            status s = read_source_rows(*rows.source, start, n, block);
            ++rows.reads;
            if (!s.ok()) {
                cache_drop(cache, rows.owner, cache_kind::rows_block, start);
                rows.failure = s;
                return nullptr;
            }
        }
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
    if (!is_remote(source.bytes)) return 1;
    // Remotely a round trip costs far more than a block: as many searches
    // as the cache holds the rows of. A search's rows are single rows and a
    // few blocks; an inflated chunk holds the last levels of a search, and
    // each search needs its own and the next.
    std::size_t n = source.kind == reader_kind::chunks
                        ? source.cache->budget / (4 * chunks_of(source).chunks.chunk_bytes)
                        : source.cache->budget / (16 * static_cast<std::size_t>(rows.block_rows) *
                                                  source.layout->size);
    return n < 1 ? 1 : n > 4096 ? 4096 : n;
}

namespace {

// A range this much wider than a block has its middle row read alone.
const std::uint64_t single_row_widths = 4;

bool read_alone(const fetched_rows& rows, std::uint64_t remaining) {
    // Rows of inflated chunks are read where the chunk lies in the cache.
    return remaining > single_row_widths * rows.block_rows &&
           rows.source->kind != reader_kind::chunks;
}

}  // namespace

namespace {

// The bytes of `row` if the cache holds them, alone or in a block.
const unsigned char* held_row(fetched_rows& rows, std::uint64_t row) {
    block_cache& cache = *rows.source->cache;
    const unsigned char* alone = cache_find(cache, rows.owner, cache_kind::single_row, row);
    if (alone != nullptr) return alone;
    const std::uint64_t start = row - row % rows.block_rows;
    const unsigned char* block = cache_find(cache, rows.owner, cache_kind::rows_block, start);
    if (block == nullptr) return nullptr;
    return block + static_cast<std::size_t>(row - start) * rows.source->layout->size;
}

}  // namespace

const unsigned char* fetch_single_row(fetched_rows& rows, std::uint64_t row) {
    block_cache& cache = *rows.source->cache;
    const unsigned char* held = held_row(rows, row);
    if (held != nullptr) return held;
    if (row >= rows.source->extent) {
        rows.failure = failure(status_code::start_past_end);
        return nullptr;
    }
    const std::size_t record = rows.source->layout->size;
    unsigned char bytes[max_record_bytes];
    status s = read_source_rows(*rows.source, row, 1, bytes);
    ++rows.reads;
    if (!s.ok()) {
        rows.failure = s;
        return nullptr;
    }
    unsigned char* kept = cache_insert(cache, rows.owner, cache_kind::single_row, row, record);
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
// which ends the search in it; with many searches in a round, their ranges
// share this many bytes, down to a block each.
const std::size_t whole_range_bytes = 256 * 1024;
const std::size_t round_bytes = 32 << 20;
// Requests a round keeps in flight at most when the remote layer does not
// say: its default number of connections.
const std::size_t requests_per_round = 32;

std::size_t round_requests(const record_source& source) {
    std::size_t n = ranges_in_flight(source.bytes);
    return n > 0 ? n : requests_per_round;
}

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

// What the searches `far` look at in their next levels, as many levels as
// keep it within `most` numbers (one level at least): number_of(row) for each
// row below `extent`, or nothing for a row it gives npos for (one held
// already); sorted, each once.
template <class NumberOf>
std::vector<std::uint64_t> ahead(const std::vector<std::size_t>& far, const std::uint64_t* wanted,
                                 const std::uint64_t* remaining, std::uint64_t extent,
                                 std::size_t most, NumberOf&& number_of) {
    const std::uint64_t npos = ~std::uint64_t{0};
    std::vector<std::uint64_t> probes, numbers, chosen;
    for (unsigned levels = 1; levels <= 12 && !far.empty(); ++levels) {
        probes.clear();
        for (std::size_t i : far) next_probes(wanted[i] - remaining[i] / 2, remaining[i], levels, probes);
        numbers.clear();
        for (std::uint64_t r : probes) {
            std::uint64_t n = r < extent ? number_of(r) : npos;
            if (n != npos) numbers.push_back(n);
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        if (levels > 1 && numbers.size() > most) break;
        chosen.swap(numbers);
    }
    return chosen;
}

// The rows the searches at `wanted` (each the middle of a range of
// `remaining` rows) look at in their next few steps, for a contiguous reader
// over a remote file: a range small enough whole, in blocks, else the rows of
// the next levels alone, asked of the reader in one call and put into the
// cache. False when a request failed for good.
bool rows_ahead(fetched_rows& rows, const std::uint64_t* wanted,
               const std::uint64_t* remaining, std::size_t count) {
    record_source& source = *rows.source;
    block_cache& cache = *source.cache;
    const std::size_t record = source.layout->size;
    auto held = [&](std::uint64_t r) { return held_row(rows, r) != nullptr; };

    // A search whose range is small gets it whole, in blocks; the others the
    // rows of their next levels, as many levels as keep the round within the
    // connections (the rows of the levels to come are known before a key is
    // read, and the first levels of all searches are the same rows). A search
    // whose probe is held already asks nothing: the round before brought it.
    const std::size_t block_bytes = static_cast<std::size_t>(rows.block_rows) * record;
    std::size_t range_bytes = round_bytes / (count > 0 ? count : 1);
    range_bytes = range_bytes > whole_range_bytes ? whole_range_bytes
                  : range_bytes < block_bytes     ? block_bytes
                                                  : range_bytes;
    const std::size_t most = round_requests(source);
    std::vector<std::uint64_t> singles, blocks;
    std::vector<std::size_t> far;  // the searches that want rows alone
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t len = remaining[i];
        const std::uint64_t lo = wanted[i] - len / 2;
        if (held(wanted[i])) continue;  // an earlier round brought it
        if (len * record <= range_bytes || !read_alone(rows, len)) {
            const std::uint64_t end = lo + len < source.extent ? lo + len : source.extent;
            for (std::uint64_t b = lo - lo % rows.block_rows; b < end; b += rows.block_rows)
                if (!cache_holds(cache, rows.owner, cache_kind::rows_block, b)) blocks.push_back(b);
        } else {
            far.push_back(i);
        }
    }
    singles = ahead(far, wanted, remaining, source.extent,
                    most > blocks.size() ? most - blocks.size() : 0,
                    [&](std::uint64_t r) { return held(r) ? ~std::uint64_t{0} : r; });
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    // A row that a block of this round brings is not asked for alone too.
    singles.erase(std::remove_if(singles.begin(), singles.end(),
                                 [&](std::uint64_t r) {
                                     return std::binary_search(blocks.begin(), blocks.end(),
                                                               r - r % rows.block_rows);
                                 }),
                  singles.end());
    if (singles.empty() && blocks.empty()) return true;

    // Each single row, and each block but for the rows already held alone
    // (fetched once; they are copied into the block from the cache).
    std::vector<std::size_t> block_rows_of(blocks.size()), block_at(blocks.size());
    std::size_t total = singles.size() * record;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::uint64_t b = blocks[k];
        block_rows_of[k] = static_cast<std::size_t>(
            source.extent - b < rows.block_rows ? source.extent - b : rows.block_rows);
        block_at[k] = total;
        total += block_rows_of[k] * record;
    }
    if (rows.scratch.size < total && !rows.scratch.allocate(total)) {
        rows.failure = failure(status_code::out_of_memory);
        return false;
    }
    std::vector<row_span> spans;
    std::vector<unsigned char*> outs;
    for (std::size_t i = 0; i < singles.size(); ++i) {
        spans.push_back({singles[i], singles[i] + 1});
        outs.push_back(rows.scratch.data + i * record);
    }
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::uint64_t b = blocks[k], end = b + block_rows_of[k];
        unsigned char* area = rows.scratch.data + block_at[k];
        for (std::uint64_t r = b; r < end;) {
            if (const unsigned char* alone = cache_find(cache, rows.owner, cache_kind::single_row, r)) {
                std::memcpy(area + (r - b) * record, alone, record);
                ++r;
                continue;
            }
            std::uint64_t start = r;
            while (r < end && !cache_holds(cache, rows.owner, cache_kind::single_row, r)) ++r;
            spans.push_back({start, r});
            outs.push_back(area + (start - b) * record);
        }
    }
    bool fetched = false;
    status s = want_source_rows(source, spans.data(), spans.size(), outs.data(), fetched);
    if (!s.ok()) {
        ++rows.reads;
        rows.failure = s;
        return false;
    }
    if (!fetched) return true;  // rows past the end of the file: read when searched
    ++rows.reads;
    for (std::size_t i = 0; i < singles.size() + blocks.size(); ++i) {
        const bool single = i < singles.size();
        const std::uint64_t number = single ? singles[i] : blocks[i - singles.size()];
        const std::size_t size = single ? record : block_rows_of[i - singles.size()] * record;
        const unsigned char* from =
            single ? rows.scratch.data + i * record : rows.scratch.data + block_at[i - singles.size()];
        unsigned char* kept =
            cache_insert(cache, rows.owner, single ? cache_kind::single_row : cache_kind::rows_block,
                         number, size, cache_use::ahead);
        if (kept == nullptr) {
            rows.failure = failure(status_code::out_of_memory);
            return false;
        }
        std::memcpy(kept, from, size);
        rows.rows_read += size / record;
    }
    rows.last_first = ~std::uint64_t{0};
    return true;
}

// For a chunk reader over a remote file: the chunks of the probes, and of
// the next levels' as many as a round may take, asked of the reader in one
// call. A chunk that fails is read again, and reported, when its search
// comes to it.
void chunks_ahead(fetched_rows& rows, const std::uint64_t* wanted, const std::uint64_t* remaining,
                  std::size_t count) {
    record_source& source = *rows.source;
    std::vector<std::size_t> far;
    for (std::size_t i = 0; i < count; ++i)
        if (!chunk_held(source, wanted[i])) far.push_back(i);
    const std::size_t most = std::min(chunks_per_round(source), round_requests(source) / 2);
    const std::uint64_t chunk_rows = chunks_of(source).chunks.chunk_rows;
    std::vector<std::uint64_t> firsts =
        ahead(far, wanted, remaining, source.extent, most, [&](std::uint64_t r) {
            return chunk_held(source, r) ? ~std::uint64_t{0} : r - r % chunk_rows;
        });
    std::vector<row_span> spans(firsts.size());
    for (std::size_t i = 0; i < firsts.size(); ++i) spans[i] = {firsts[i], firsts[i] + 1};
    bool fetched = false;
    (void)want_source_rows(source, spans.data(), spans.size(), nullptr, fetched);
}

}  // namespace

bool fetched_rows::want(const std::uint64_t* wanted, const std::uint64_t* remaining,
                        std::size_t count) {
    // A local reader reads each row when its search looks at it, one after
    // the other, so that nothing is read that a failed read would leave
    // unasked; a reader whose reads are round trips to a server gets the
    // set at once, and the rows of the next levels with it.
    if (!is_remote(source->bytes)) return true;
    switch (source->kind) {
        case reader_kind::contiguous:
            return rows_ahead(*this, wanted, remaining, count);
        case reader_kind::chunks:
            chunks_ahead(*this, wanted, remaining, count);
            return true;
        case reader_kind::library:
            break;
    }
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

