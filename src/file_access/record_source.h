// Reading runs of rows of a record dataset. A dataset is first opened as a
// source of records of one layout (its rank, record size, record layout and
// storage checked once), then read any number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <hdf5.h>

#include <memory>

#include "file_access/block_cache.h"
#include "file_access/handle.h"
#include "file_access/memory.h"
#include "file_access/status.h"
#include "inflate/fast_inflate.h"
#include "records/record_layout.h"

namespace resquery {

struct record_source {
    hid_t dataset = -1;  // not owned: the caller keeps the dataset open
    const record_layout* layout = nullptr;
    hsize_t extent = 0;  // rows in the dataset
    space_handle file_space;
    // The stored type when its records are in the native layout (read with
    // no conversion), else its native twin (converted by the library).
    type_handle memory_type;
    // Compact data is held whole in the dataset's header, at the size the
    // file gives; the library copies rows out of it without checking that
    // this size covers the extent, and would read past its buffer.
    bool compact_too_short = false;
    hsize_t stored_bytes = 0;
    // Contiguous records in the native layout in a local file: the file
    // descriptor (owned by the library's file driver) and the byte address of
    // row 0, so that rows are read with pread instead of a library read,
    // which costs tens of microseconds per call. -1 when rows go through the
    // library.
    std::uint64_t chunk_rows = 0;  // rows per chunk of a chunked dataset, else 0
    // A file driver whose every read is a round trip to a server (anything
    // but the local drivers): the query then prefers few large reads.
    bool remote = false;
    int direct_fd = -1;
    std::uint64_t direct_address = 0;
    std::uint64_t direct_reads = 0;   // reads served by pread
    std::uint64_t library_reads = 0;  // reads served by the library

    // The cache the reads that may be asked again go through: a session's,
    // shared by all its readers, or the source's own.
    block_cache* cache = nullptr;
    std::unique_ptr<block_cache> own_cache;
    std::uint64_t cache_owner = 0;  // the source's number in the cache

    // Chunks of the deflate filter alone, inflated by the tool itself
    // (inflate/fast_inflate.h); the inflated chunks are blocks of the cache,
    // numbered by their first row. `stored` is the stored type when the
    // records are converted after inflating.
    bool inflate = false;
    deflate_chunks chunks;
    inflater inflating;
    type_handle stored;
    heap_array<unsigned char> background;  // for the conversion of one chunk
    std::uint64_t chunks_inflated = 0;
    // Set by a reader that reads its rows once and asks for none after them
    // (the whole domain of a query): the chunks at the ends of such a read
    // are inflated straight into the records, not into the cache, and one
    // that the read ends early in only that far.
    bool rows_read_once = false;
    // The first rows of the chunks inflated, in order, for the benchmark's
    // count of chunks inflated more than once (kept while memory allows).
    heap_array<std::uint64_t> inflated_firsts;
};

// Holds at most `bytes` in the source's cache from here on (at least two of
// its chunks).
void limit_chunk_cache(record_source& source, std::size_t bytes);

// For a source whose chunks the tool inflates into the native layout: the
// bytes of `row` (below the extent) in its inflated chunk, held by the cache,
// inflated there when it is not; valid until the cache is next changed.
// nullptr with `result` 1 when the rows must be read otherwise (no such
// chunks, or this chunk never written), -1 after a failure.
const unsigned char* cached_chunk_row(record_source& source, std::uint64_t row, int& result);

// How many different chunks `source` has inflated since its `since`th
// inflation.
std::uint64_t distinct_chunks_inflated(const record_source& source, std::uint64_t since = 0);

// Opens `dataset` as a source of records of `layout`, its reads cached in
// `cache` (a cache of its own when null); with `allow_direct`
// false every read goes through the library's own reads and filters (for
// tests that compare the two). Fails with
// rank_refused, record_size_refused or record_type_refused, or
// library_failed.
[[nodiscard]] status open_record_source(hid_t dataset, const record_layout& layout,
                                        record_source& source, bool allow_direct = true,
                                        block_cache* cache = nullptr);

// The rows [start, start + count) cut at the dataset's end: their number in
// `n`. Fails with start_past_end when start lies beyond the end.
[[nodiscard]] status clip_rows(const record_source& source, hsize_t start, hsize_t count,
                               hsize_t& n);

// Reads rows [start, start + n), which must lie within the dataset, into
// `buffer` (room for n records) with one library read. Fails with too_short
// for a damaged compact dataset, or library_failed.
[[nodiscard]] status read_source_rows(record_source& source, hsize_t start, hsize_t n,
                                      void* buffer);

// Reads rows [start, start + count) cut at the dataset's end into `records`.
// Fails as clip_rows and read_source_rows do, or with rows_too_large when
// the rows cannot be held in memory; zero rows are a success.
template <class R>
[[nodiscard]] status read_rows(record_source& source, hsize_t start, hsize_t count,
                               record_array<R>& records);

// Opens `dataset` as a source of R and reads as above.
template <class R>
[[nodiscard]] status read_rows(hid_t dataset, hsize_t start, hsize_t count,
                               record_array<R>& records);

// The dataset's path in the file, for messages.
std::string dataset_name(hid_t dataset);

// rows_too_large for n rows of the source.
status too_large(const record_source& source, hsize_t n);

template <class R>
status read_rows(record_source& source, hsize_t start, hsize_t count, record_array<R>& records) {
    records.reset();
    hsize_t n = 0;
    status s = clip_rows(source, start, count, n);
    if (!s.ok() || n == 0) return s;
    if (n > SIZE_MAX / sizeof(R) || !records.allocate(static_cast<std::size_t>(n)))
        return too_large(source, n);
    s = read_source_rows(source, start, n, records.data);
    if (!s.ok()) records.reset();
    return s;
}

template <class R>
status read_rows(hid_t dataset, hsize_t start, hsize_t count, record_array<R>& records) {
    records.reset();
    record_source source;
    status s = open_record_source(dataset, record_traits<R>::layout, source);
    if (!s.ok()) return s;
    return read_rows(source, start, count, records);
}

}  // namespace resquery
