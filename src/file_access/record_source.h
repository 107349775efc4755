// Reading runs of rows of a record dataset. A dataset is first opened as a
// source of records of one layout (its rank, record size, record layout and
// storage checked once), then read any number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include <hdf5.h>

#include "cache/block_cache.h"
#include "file_access/chunk_index.h"
#include "base/handle.h"
#include "base/memory.h"
#include "base/status.h"
#include "inflate/fast_inflate.h"
#include "records/record_layout.h"

namespace resquery {

// Reads counted by the way they went, for the tests and the benchmark.
struct read_stats {
    std::uint64_t direct_reads = 0;
    std::uint64_t inflated_reads = 0;
    std::uint64_t library_reads = 0;
    std::uint64_t remote_reads = 0;
};

// How a source reads its rows, chosen once when it is opened. A direct or
// inflated read that cannot serve a range (a short file, a chunk never
// written) hands it to the library, which reports what is wrong its own way.
enum class reader_kind {
    direct,    // contiguous rows in the native layout of a local file: pread
    inflated,  // chunks of the deflate filter alone, inflated by the tool
    remote,    // contiguous rows in the native layout of a remote file: the
               // remote layer's reads, which take many ranges at once
    library,   // the library's reads: every other layout, filter and driver
};

struct record_source {
    // What opening found: the dataset (not owned: the caller keeps it
    // open), the layout its records were checked against, its rows.
    hid_t dataset = -1;
    const record_layout* layout = nullptr;
    hsize_t extent = 0;
    reader_kind kind = reader_kind::library;
    // A file driver whose every read is a round trip to a server (anything
    // but the local drivers): the query then prefers few large reads, and
    // the searches announce their rows together.
    bool remote = false;
    std::uint64_t chunk_rows = 0;  // rows per chunk of a chunked dataset, else 0

    // Library reads. The stored type when its records are in the native
    // layout (read with no conversion), else its native twin (converted by
    // the library). Compact data is held whole in the dataset's header, at
    // the size the file gives; the library copies rows out of it without
    // checking that this size covers the extent, and would read past its
    // buffer: such a dataset is refused.
    space_handle file_space;
    type_handle memory_type;
    bool compact_too_short = false;
    hsize_t stored_bytes = 0;

    // Direct and remote reads: the file descriptor (owned by the library's
    // file driver; direct only) and the byte address of row 0; pread costs
    // far less than a library read, which costs tens of microseconds per
    // call.
    int direct_fd = -1;
    std::uint64_t direct_address = 0;

    // Inflated reads (inflate/fast_inflate.h); the inflated chunks are blocks
    // of the cache, numbered by their first row. `stored` is the stored type
    // when the records are converted after inflating.
    deflate_chunks chunks;
    inflater inflating;
    type_handle stored;
    heap_array<unsigned char> background;  // for the conversion of one chunk
    // A chunked dataset's index (file_access/chunk_index.h): the path to
    // every chunk a read needs is checked before the library walks it, and
    // remotely the chunks of a round are looked up in it together.
    chunk_index_check index;

    // The cache the reads that may be asked again go through: a session's,
    // shared by all its readers, or the source's own.
    block_cache* cache = nullptr;
    std::unique_ptr<block_cache> own_cache;
    std::uint64_t cache_owner = 0;  // the source's number in the cache

    // Chunks inflated so far, and, when a caller wants them (the benchmark's
    // count of chunks inflated twice), their first rows in order.
    std::uint64_t chunks_inflated = 0;
    std::vector<std::uint64_t>* inflated_log = nullptr;
    read_stats* stats = nullptr;  // counted when set
};

// What reading costs with a source, in nanoseconds: a read call, and a byte
// brought (copied, or fetched from a server); for the choice between
// reading a domain whole and searching it where it lies.
struct read_cost {
    double call_ns;
    double byte_ns;
    double inflate_byte_ns;  // a byte of a chunk decompressed; 0 when unchunked
};
read_cost cost_of(const record_source& source);

// Holds at most `bytes` in the source's cache from here on (at least two of
// its chunks).
void limit_chunk_cache(record_source& source, std::size_t bytes);

// For a source whose chunks the tool inflates into the native layout: the
// bytes of `row` (below the extent) in its inflated chunk, held by the cache,
// inflated there when it is not; valid until the cache is next changed.
// nullptr with `result` not_stored when the rows must be read otherwise (no
// such chunks, or this chunk never written), failed after a failure.
const unsigned char* cached_chunk_row(record_source& source, std::uint64_t row,
                                      chunk_read& result);

// For a source whose chunks the tool inflates: whether the chunk holding
// `row` is in the cache. For a remote one: how many chunks a round of
// searches may fetch (half the cache); and the chunks whose first rows are
// `firsts`, those not held, fetched in one round of requests and inflated
// into the cache. False when a request or a chunk failed (the chunk's
// reading reports it again when the search comes to it).
bool chunk_held(record_source& source, std::uint64_t row);
std::size_t chunks_per_round(const record_source& source);
[[nodiscard]] bool fetch_chunks_together(record_source& source, const std::uint64_t* firsts,
                                         std::size_t count);

// How many different chunks are among `firsts` (an inflated_log).
std::uint64_t distinct_chunks(const std::vector<std::uint64_t>& firsts);

// Opens `dataset` as a source of records of `layout`, its reads cached in
// `cache` (a cache of its own when null); with `allow_direct`
// false every read goes through the library's own reads and filters (for
// tests that compare the two). Fails with
// rank_refused, record_size_refused or record_type_refused, or
// library_failed.
[[nodiscard]] status open_record_source(hid_t dataset, const record_layout& layout,
                                        record_source& source, bool allow_direct = true,
                                        block_cache* cache = nullptr);

// Whether the records of `dataset` are stored in `layout` (in either byte
// order), as open_record_source accepts them; its shape is not looked at.
bool stored_as(hid_t dataset, const record_layout& layout);

// The rows [start, start + count) cut at the dataset's end: their number in
// `n`. Fails with start_past_end when start lies beyond the end.
[[nodiscard]] status clip_rows(const record_source& source, hsize_t start, hsize_t count,
                               hsize_t& n);

// too_short for a compact dataset whose header stores fewer bytes than its
// rows need (no row of it is read), else success.
[[nodiscard]] status compact_refusal(const record_source& source);

// How a range is to be read: `again` when the rows around it may be asked
// for later (the blocks of a search), `once` when nothing after it will be
// (the whole domain of a query): the chunks at the ends of such a read are
// inflated straight into the records, not into the cache, and one that the
// read ends early in only that far.
enum class read_use { again, once };

// Reads rows [start, start + n), which must lie within the dataset, into
// `buffer` (room for n records) in the source's way. Fails with too_short
// for a damaged compact dataset, or library_failed.
[[nodiscard]] status read_source_rows(record_source& source, hsize_t start, hsize_t n,
                                      void* buffer, read_use use = read_use::again);

// Reads rows [start, start + count) cut at the dataset's end into `records`.
// Fails as clip_rows and read_source_rows do, or with rows_too_large when
// the rows cannot be held in memory; zero rows are a success.
template <class R>
[[nodiscard]] status read_rows(record_source& source, hsize_t start, hsize_t count,
                               record_array<R>& records, read_use use = read_use::again);

// Opens `dataset` as a source of R and reads as above.
template <class R>
[[nodiscard]] status read_rows(hid_t dataset, hsize_t start, hsize_t count,
                               record_array<R>& records);

// The dataset's path in the file, for messages.
std::string dataset_name(hid_t dataset);

// A request to the remote file of `object` that failed for good inside one
// of the library's reads is given to the status that read led to, as its
// remote_reason (the program's message then says what the server did);
// with `even_if_ok` also to a status that says success (whose code stays
// ok). Once given, the failure is forgotten. Nothing for a local file.
status& note_remote_failure(hid_t object, status& s, bool even_if_ok = false);

// rows_too_large for n rows of the source.
status too_large(const record_source& source, hsize_t n);

// Whether n rows of a chunked source are more than its file can store: a
// chunk holds at most 1032 times its stored bytes (deflate's limit), so
// rows beyond 1032 times the file's size, and beyond 64 MiB (rows of chunks
// never written, which read as fill values), are a damaged extent, not
// rows to make room for. False for other storage (the library checks a
// contiguous dataset against the file when it opens it; a compact one is
// checked against its header) and files of unknown size.
bool beyond_stored_budget(const record_source& source, hsize_t n);

template <class R>
status read_rows(record_source& source, hsize_t start, hsize_t count, record_array<R>& records,
                 read_use use) {
    records.reset();
    hsize_t n = 0;
    status s = clip_rows(source, start, count, n);
    if (!s.ok() || n == 0) return s;
    if (n > SIZE_MAX / sizeof(R) || beyond_stored_budget(source, n) ||
        !records.allocate(static_cast<std::size_t>(n)))
        return too_large(source, n);
    s = read_source_rows(source, start, n, records.data, use);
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

// The descriptor of the file holding `object` when the library reads it
// through its POSIX driver (a local file); false for any other driver.
bool local_file_descriptor(hid_t object, int& fd);

// Reads `bytes` bytes at `offset` of `fd`, again after an interruption;
// false on an error or a short read (a truncated file).
bool read_exactly(int fd, void* buffer, std::uint64_t bytes, std::uint64_t offset);

}  // namespace resquery
