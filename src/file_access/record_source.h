// Reading runs of rows of a record dataset. A dataset is first opened as a
// source of records of one layout (its rank, record size, record layout and
// storage checked once, its reader chosen), then read any number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <hdf5.h>

#include "cache/block_cache.h"
#include "file_access/byte_source.h"
#include "file_access/chunk_index.h"
#include "base/handle.h"
#include "base/memory.h"
#include "base/status.h"
#include "inflate/fast_inflate.h"
#include "records/record_layout.h"

namespace resquery {

// Reads counted by the way they went, for the tests and the benchmark: rows
// read from a local file with pread, chunks the tool inflated, the
// library's reads, and rows read from a remote file in ranges.
struct read_stats {
    std::uint64_t direct_reads = 0;
    std::uint64_t inflated_reads = 0;
    std::uint64_t library_reads = 0;
    std::uint64_t remote_reads = 0;
};

// How a source reads its rows, chosen once when it is opened; each reader
// below holds its own state, and read_source_rows, want_source_rows and
// cost_of choose by this tag. Whether a read is a round trip to a server is
// the byte source's (file_access/byte_source.h), not the reader's: a
// contiguous or chunk reader reads a local or a remote file alike. A
// contiguous or chunk read that cannot serve a range (a short file, a
// chunk never written) hands it to the library's reads, which report what
// is wrong their own way.
enum class reader_kind {
    contiguous,  // contiguous rows in the native layout, read from the byte source
    chunks,      // chunks of the deflate filter alone (or of none), inflated by the tool
    library,     // the library's reads: every other layout, filter and driver
};

// Contiguous rows in the native layout: read from the byte source at their
// address, one range each (pread locally costs far less than a library
// read, which costs tens of microseconds per call).
struct contiguous_reader {
    std::uint64_t address = 0;  // of row 0 in the file
};

// Chunks the tool inflates (inflate/fast_inflate.h); the inflated chunks are
// blocks of the cache, numbered by their first row. `stored` is the stored
// type when the records are converted after inflating (into the library
// reader's memory type). Over a remote byte source the stored bytes of many
// chunks are fetched in one call, located by the checked chunk index.
struct chunk_reader {
    deflate_chunks chunks;
    inflater inflating;
    type_handle stored;
    heap_array<unsigned char> background;  // for the conversion of one chunk
    // Chunks inflated so far, and, when a caller wants them (the benchmark's
    // count of chunks inflated twice), their first rows in order.
    std::uint64_t chunks_inflated = 0;
    std::vector<std::uint64_t>* inflated_log = nullptr;
};

// The library's reads, which every source has (the other readers hand it
// what they cannot serve). The stored type when its records are in the
// native layout (read with no conversion), else its native twin (converted
// by the library). Compact data is held whole in the dataset's header, at
// the size the file gives; the library copies rows out of it without
// checking that this size covers the extent, and would read past its
// buffer: such a dataset is refused.
struct library_reader {
    space_handle file_space;
    type_handle memory_type;
    bool compact_too_short = false;
    hsize_t stored_bytes = 0;
};

struct record_source {
    // What opening found: the dataset (not owned: the caller keeps it
    // open), the layout its records were checked against, its rows, and
    // where its file's bytes come from.
    hid_t dataset = -1;
    const record_layout* layout = nullptr;
    hsize_t extent = 0;
    byte_source bytes;
    std::uint64_t chunk_rows = 0;  // rows per chunk of a chunked dataset, else 0
    // A chunked dataset's index (file_access/chunk_index.h): the path to
    // every chunk a read needs is checked before the library walks it, and
    // remotely the chunks of a round are looked up in it together.
    chunk_index_check index;

    // The cache the reads that may be asked again go through, given by the
    // opener (a session's, shared by all its readers), and the source's
    // number in it.
    block_cache* cache = nullptr;
    std::uint64_t cache_owner = 0;
    read_stats* stats = nullptr;  // counted when set

    // The reader chosen, by its tag: the state of a contiguous or chunk
    // reader is held for that reader alone (nothing for the library's), and
    // the library's reads, which every source has, beside it.
    reader_kind kind = reader_kind::library;
    std::variant<std::monostate, contiguous_reader, chunk_reader> reader;
    library_reader library;
};

// The state of the source's contiguous or chunk reader; only for a source of
// that kind.
inline contiguous_reader& contiguous_of(record_source& source) {
    return *std::get_if<contiguous_reader>(&source.reader);
}
inline const contiguous_reader& contiguous_of(const record_source& source) {
    return *std::get_if<contiguous_reader>(&source.reader);
}
inline chunk_reader& chunks_of(record_source& source) {
    return *std::get_if<chunk_reader>(&source.reader);
}
inline const chunk_reader& chunks_of(const record_source& source) {
    return *std::get_if<chunk_reader>(&source.reader);
}

// Where the chunk reader of `source` logs the first rows of the chunks it
// inflates (null: not logged); nothing for the other readers.
inline void log_inflated_chunks(record_source& source, std::vector<std::uint64_t>* log) {
    if (chunk_reader* reader = std::get_if<chunk_reader>(&source.reader))
        reader->inflated_log = log;
}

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
// such chunks, or this chunk never written), failed after a failure (with
// the refusal of a damaged chunk index in `why`, else library_failed).
const unsigned char* cached_chunk_row(record_source& source, std::uint64_t row,
                                      chunk_read& result, status& why);

// For a source whose chunks the tool inflates: whether the chunk holding
// `row` is in the cache; and how many chunks a round of searches may fetch
// (half the cache).
bool chunk_held(record_source& source, std::uint64_t row);
std::size_t chunks_per_round(const record_source& source);

// Fetches the rows of every span of a contiguous dataset from a remote byte
// source, all in one round, and leaves them in the file's cache, so that
// reading them afterwards costs no request. Nothing for any other source.
[[nodiscard]] status keep_source_rows(record_source& source, const row_span* spans, std::size_t n);

// The rows of spans[0..n) that the next round of searches reads, announced
// together so that a remote byte source is asked for them in one call of
// many ranges. A contiguous reader reads each span's rows into outs[i]
// (room for them); a chunk reader inflates the chunks that hold them, those
// not held, into the cache (outs unused; a chunk that fails is read again,
// and reported, when a search comes to it). `fetched` says whether anything
// was read: nothing is for a local byte source (each row is read when its
// search comes to it), for the library's reads, nor for a span past the end
// of the file. Fails with library_failed, with its remote_reason, when a
// request failed for good.
[[nodiscard]] status want_source_rows(record_source& source, const row_span* spans, std::size_t n,
                                      unsigned char* const* outs, bool& fetched);

// How many different chunks are among `firsts` (an inflated_log).
std::uint64_t distinct_chunks(const std::vector<std::uint64_t>& firsts);

// Opens `dataset` as a source of records of `layout`, its reads cached in
// `cache` (which must outlive it); with `allow_direct` false every read goes
// through the library's own reads and filters (for tests that compare the
// two). Fails with rank_refused, record_size_refused or
// record_type_refused, or library_failed.
[[nodiscard]] status open_record_source(hid_t dataset, const record_layout& layout,
                                        record_source& source, block_cache& cache,
                                        bool allow_direct = true);

// Opens `dataset` as a source of records of `memory_type`, a packed native
// compound the caller has built from the dataset's stored type (a record
// type read from the file) and of `layout`'s size: read as stored by the
// contiguous or chunk reader when the two types are equal, else converted
// (after inflating when the records keep their size, else by the library). Fails as open_record_source does.
[[nodiscard]] status open_typed_record_source(hid_t dataset, const record_layout& layout,
                                              hid_t memory_type, record_source& source,
                                              block_cache& cache, bool allow_direct = true);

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

// Opens `dataset` as a source of R, with a cache for this read alone, and
// reads as above.
template <class R>
[[nodiscard]] status read_rows(hid_t dataset, hsize_t start, hsize_t count,
                               record_array<R>& records);

// The dataset's path in the file, for messages.
std::string dataset_name(hid_t dataset);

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
    block_cache cache;
    record_source source;
    status s = open_record_source(dataset, record_traits<R>::layout, source, cache);
    if (!s.ok()) return s;
    return read_rows(source, start, count, records);
}

}  // namespace resquery
