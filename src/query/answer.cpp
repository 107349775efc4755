// The answers of a domain's IDs over rows as bytes: the whole domain in
// memory, or searches and windows read on demand.
#include "query/answer.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "file_access/byte_source.h"
#include "file_access/key_search.h"
#include "query/pieces.h"

namespace resquery {

namespace {

// The key of a record: its first field, an 8-byte integer.
inline entity_id key_at(const unsigned char* record) {
    entity_id key;
    std::memcpy(&key, record, sizeof key);
    return key;
}

// n rows of `size` bytes each, in memory.
struct row_bytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t n = 0;
    const unsigned char* operator[](std::size_t i) const { return data + i * size; }
};

// The key search's source over rows in memory.
struct memory_rows {
    row_bytes rows;
    bool key(std::uint64_t row, std::uint64_t, entity_id& key) const {
        key = key_at(rows[static_cast<std::size_t>(row)]);
        return true;
    }
    bool want(const std::uint64_t*, const std::uint64_t*, std::size_t) const { return true; }
};

// The lower bound of `wanted` over rows in memory; rows.n when every key is less.
std::size_t lower_bound_key(const row_bytes& rows, entity_id wanted) {
    memory_rows source{rows};
    std::uint64_t found = rows.n;
    (void)lower_bound_in(source, 0, rows.n, wanted, found);  // memory cannot fail
    return static_cast<std::size_t>(found);
}

bool keys_ascending(const row_bytes& rows) {
    for (std::size_t i = 1; i < rows.n; ++i)
        if (key_at(rows[i]) < key_at(rows[i - 1])) return false;
    return true;
}

// The records found in consecutive rows, handed to the sink as one run.
struct found_run {
    const answer_sink& sink;
    std::size_t size;  // bytes per record
    const unsigned char* first = nullptr;
    std::size_t n = 0;

    // False when the sink takes nothing more.
    bool flush() {
        if (n == 0) return true;
        std::size_t k = n;
        n = 0;
        return sink.records(sink.to, first, k);
    }
    bool add(const unsigned char* record) {
        if (n > 0 && first + n * size == record) {
            ++n;
            return true;
        }
        bool going = flush();
        first = record;
        n = 1;
        return going;
    }
};

// Walks ascending rows [i, end) alongside the span, i being the first row
// whose key is not less than the span's first ID: the rows found are
// exactly those of a key search per ID, since the lower bound only moves
// forward as the ID grows. IDs that fall between two keys, or past the last
// one, are reported as one run of misses. `at(row)` gives a row, or nullptr
// when it cannot be read (the walk then returns false; `at` keeps why). With
// `held`, every row `at` gave stays where it is until the walk ends, so that
// records of consecutive rows go to the sink together.
template <class At>
bool walk_span(const answer_sink& sink, std::size_t size, bool held, At&& at, std::uint64_t i,
               std::uint64_t end, id_span span) {
    if (sink.failed(sink.to)) return true;
    found_run run{sink, size};
    entity_id id = span.first;
    for (;;) {
        if (i == end) {
            if (run.flush()) sink.misses(sink.to, id, span.last);
            return true;
        }
        const unsigned char* r = at(i);
        if (r == nullptr) {
            run.flush();
            return false;
        }
        entity_id key = key_at(r);
        if (key < id) {
            ++i;
            continue;
        }
        if (key == id) {
            if (!run.add(r) || (!held && !run.flush())) return true;
            if (id == span.last) {
                run.flush();
                return true;
            }
            ++id;
        } else {
            // key > id: every ID below the key, up to the span's end, misses.
            entity_id last_miss = key - 1 < span.last ? key - 1 : span.last;
            if (!run.flush() || !sink.misses(sink.to, id, last_miss) || last_miss == span.last)
                return true;
            id = key;
        }
    }
}

// Answers the IDs of one span from rows in memory: a single ID, or any ID
// of rows out of order, by a search of its own; a range in ascending rows by
// the walk.
void answer_span(const answer_sink& sink, const row_bytes& rows, bool ascending, id_span span) {
    const std::size_t n = rows.n;
    if (span.first == span.last || !ascending) {
        for (entity_id id = span.first;; ++id) {
            std::size_t i = lower_bound_key(rows, id);
            bool going = i < n && key_at(rows[i]) == id ? sink.records(sink.to, rows[i], 1)
                                                        : sink.misses(sink.to, id, id);
            if (id == span.last || !going) break;
        }
        return;
    }
    (void)walk_span(sink, rows.size, true,
                    [&rows](std::uint64_t i) { return rows[static_cast<std::size_t>(i)]; },
                    lower_bound_key(rows, span.first), n, span);
}

// A large domain of a local contiguous dataset, read with pread by several
// threads in parts (the calling thread among them), the order of each
// part's keys checked by the thread that read it while its rows are fresh
// in the cache.
struct parallel_read {
    int fd = -1;
    std::uint64_t address = 0;  // of the domain's first row in the file
    unsigned char* out = nullptr;
    std::size_t size = 0;  // bytes per record
    std::size_t n = 0;     // rows
    std::size_t per_part = 1;
    bool check_order = false;
    std::atomic<bool> failed{false};
    std::vector<unsigned char> ascending;  // of each part
};

void read_part(void* context, std::size_t part) {
    parallel_read& r = *static_cast<parallel_read*>(context);
    const std::size_t first = part * r.per_part;
    const std::size_t k = r.n - first < r.per_part ? r.n - first : r.per_part;
    unsigned char* out = r.out + first * r.size;
    if (!read_exactly(r.fd, out, k * r.size, r.address + first * r.size)) {
        r.failed = true;
        return;
    }
    if (r.check_order) r.ascending[part] = keys_ascending(row_bytes{out, r.size, k});
}

// Reads the domain into `bytes` by several threads, with `ascending` set
// when `check_order`; false, with nothing settled, when the domain is not
// for it (too small, another reader, a remote file) or a read failed: the
// caller then reads it the usual way, which reports the failure as ever.
bool read_in_parallel(record_source& source, const domain_span& domain, unsigned char* bytes,
                      const parallel_settings& parallel, bool check_order, bool& ascending) {
    const std::size_t size = source.layout->size;
    const std::size_t n = static_cast<std::size_t>(domain.n);
    const unsigned threads = threads_for(parallel, n * size);
    if (threads <= 1 || source.kind != reader_kind::contiguous || is_remote(source.bytes) ||
        source.bytes.fd < 0 || source.library.compact_too_short || source.index.applies)
        return false;
    const byte_range range{contiguous_of(source).address + domain.first * size, n * size};
    if (!holds(source.bytes, range)) return false;
    // Parts of at most a few MiB, so that a thread checks the keys of its
    // part while they are still in the cache.
    std::size_t per_part = (n + threads - 1) / threads;
    const std::size_t cached = parallel.piece_records > 0 ? parallel.piece_records
                                                          : (std::size_t{4} << 20) / size;
    if (per_part > cached) per_part = cached > 0 ? cached : 1;
    const std::size_t parts = (n + per_part - 1) / per_part;
    parallel_read r;
    r.fd = source.bytes.fd;
    r.address = range.offset;
    r.out = bytes;
    r.size = size;
    r.n = n;
    r.per_part = per_part;
    r.check_order = check_order;
    r.ascending.assign(parts, 1);
    run_in_parallel(threads, parts, &read_part, &r);
    if (r.failed) return false;
    if (source.stats != nullptr) ++source.stats->direct_reads;
    ascending = true;
    if (check_order) {
        const row_bytes rows{bytes, size, n};
        for (std::size_t part = 0; part < parts && ascending; ++part) {
            const std::size_t first = part * per_part;
            ascending = r.ascending[part] != 0 &&
                        (first == 0 || key_at(rows[first - 1]) <= key_at(rows[first]));
        }
    }
    return true;
}

// Room for n rows of the source in `bytes` (kept when it already has it);
// rows_too_large when they cannot be held, or, with `check_stored`, when
// they are more than the file can store.
status make_room(const record_source& source, hsize_t n, heap_array<unsigned char>& bytes,
                 bool check_stored) {
    const std::size_t size = source.layout->size;
    if (n > SIZE_MAX / size || (check_stored && beyond_stored_budget(source, n)))
        return too_large(source, n);
    const std::size_t wanted = static_cast<std::size_t>(n) * size;
    if (bytes.size < wanted && !bytes.allocate(wanted)) return too_large(source, n);
    return status{};
}

// Answers `id` from the row its search found.
status answer_found(const answer_sink& sink, fetched_rows& fetch, const domain_span& domain,
                    entity_id id, std::uint64_t row) {
    if (row < domain.first + domain.n) {
        const unsigned char* r = fetch_row(fetch, row);
        if (r == nullptr) return fetch.failure;
        if (key_at(r) == id) {
            sink.records(sink.to, r, 1);
            return status{};
        }
    }
    sink.misses(sink.to, id, id);
    return status{};
}

// Answers `id` by a search of its own over the domain.
status answer_one(const answer_sink& sink, fetched_rows& fetch, const domain_span& domain,
                  entity_id id) {
    std::uint64_t row = 0;
    if (!lower_bound_in(fetch, domain.first, domain.n, id, row)) return fetch.failure;
    return answer_found(sink, fetch, domain, id, row);
}

// A window of a domain's rows, read in pieces as the walk goes on.
struct window_reader {
    record_source* source;
    std::uint64_t end;  // first row after the window
    std::uint64_t piece_rows;
    heap_array<unsigned char> piece;
    std::uint64_t piece_first = 0;  // row of the piece's first record
    std::uint64_t piece_n = 0;
    query_counts* counts;

    // The record at `row` (below `end`), reading the piece that holds it.
    status at(std::uint64_t row, const unsigned char*& r) {
        const std::size_t size = source->layout->size;
        if (row < piece_first || row >= piece_first + piece_n) {
            std::uint64_t n = end - row < piece_rows ? end - row : piece_rows;
            status s = make_room(*source, n, piece, false);
            if (!s.ok()) return s;
            s = read_source_rows(*source, row, n, piece.data);
            if (!s.ok()) return s;
            piece_first = row;
            piece_n = n;
            ++counts->window_reads;
            counts->rows_read += n;
        }
        r = piece.data + static_cast<std::size_t>(row - piece_first) * size;
        return status{};
    }
};

// Answers a span first < last. Every ID of the span has its search's row in
// the window [lower_bound(first), lower_bound(last)], since the lower bound
// does not go down as the wanted key goes up, whatever the order of the rows.
// When the window's keys ascend, the walk alongside the span stops at exactly
// the row of each ID's own search: that search ends between a probed row whose
// key is less than the ID and a probed row whose key is not, and within an
// ascending window the first row whose key is not less is that row. So the
// window is read and checked first; a window out of order, or one far larger
// than the span, is answered by a search per ID.
// `low` and `high` are the rows the searches for the span's first and last
// IDs found.
status answer_range(const answer_sink& sink, fetched_rows& fetch, const domain_span& domain,
                    id_span span, std::uint64_t low, std::uint64_t high,
                    std::uint64_t piece_rows, bool fixed_pieces, const parallel_settings& parallel,
                    query_counts& counts) {
    const std::uint64_t domain_end = domain.first + domain.n;
    const std::uint64_t end = high < domain_end ? high + 1 : domain_end;
    const std::uint64_t width = end - low;
    const std::uint64_t ids = static_cast<std::uint64_t>(span.last - span.first) + 1;
    if (width == 0) {
        // Every key of the domain is less than the first ID.
        sink.misses(sink.to, span.first, span.last);
        return status{};
    }
    auto one_by_one = [&] {
        for (entity_id id = span.first;; ++id) {
            status s = answer_one(sink, fetch, domain, id);
            if (!s.ok() || id == span.last || sink.failed(sink.to)) return s;
        }
    };
    if (width / 64 > ids) return one_by_one();

    record_source& source = *fetch.source;
    const std::size_t size = source.layout->size;
    window_reader window{&source, end, piece_rows, heap_array<unsigned char>(), 0, 0, &counts};
    // A window larger than a piece is still read in one piece when memory
    // allows, so that none of its bytes is read twice; otherwise (or with
    // pieces of a fixed size, for the tests) it is checked in one pass and
    // walked in another.
    if (!fixed_pieces && width > piece_rows && width <= SIZE_MAX / size &&
        window.piece.allocate(static_cast<std::size_t>(width) * size))
        window.piece_rows = width;
    if (width <= window.piece_rows) {
        // The window in memory, checked and walked there; a large one read
        // and checked by several threads.
        bool ascending = false;
        status s = make_room(source, width, window.piece, false);
        if (!s.ok()) return s;
        const row_bytes held{window.piece.data, size, static_cast<std::size_t>(width)};
        if (read_in_parallel(source, domain_span{low, width}, window.piece.data, parallel, true,
                             ascending)) {
            ++counts.window_reads;
            counts.rows_read += width;
        } else {
            const unsigned char* r = nullptr;  // read into the room just made
            s = window.at(low, r);
            if (!s.ok()) return s;
            ascending = keys_ascending(held);
        }
        if (!ascending) return one_by_one();
        answer_span(sink, held, true, span);
        return status{};
    }

    // A window larger than memory allows: checked in one pass, walked in
    // another.
    entity_id previous = 0;
    for (std::uint64_t row = low; row < end; ++row) {
        const unsigned char* r = nullptr;
        status s = window.at(row, r);
        if (!s.ok()) return s;
        entity_id key = key_at(r);
        if (row > low && key < previous) return one_by_one();
        previous = key;
    }
    // The window's end is the domain's end when the walk gets there (the
    // key of the search's row for the span's last ID is not less than it),
    // so every ID left past it misses.
    status failed;
    auto at = [&](std::uint64_t row) -> const unsigned char* {
        const unsigned char* r = nullptr;
        failed = window.at(row, r);
        return failed.ok() ? r : nullptr;
    };
    (void)walk_span(sink, size, false, at, low, end, span);
    return failed;
}

}  // namespace

status answer_whole(const answer_sink& sink, record_source& source, const domain_span& domain,
                    const id_list& ids, query_counts& counts,
                    const parallel_settings& parallel) {
    // The order of the keys matters to ranges alone.
    bool check_order = false;
    for (const id_span& span : ids.spans) check_order = check_order || span.first != span.last;
    heap_array<unsigned char> bytes;
    bool ascending = true;
    bool checked = false;
    if (domain.n > 0) {
        status s = make_room(source, domain.n, bytes, true);
        if (!s.ok()) return s;
        checked = read_in_parallel(source, domain, bytes.data, parallel, check_order, ascending);
        if (!checked) {
            s = read_source_rows(source, domain.first, domain.n, bytes.data, read_use::once);
            if (!s.ok()) return s;
        }
    }
    const row_bytes rows{bytes.data, source.layout->size, static_cast<std::size_t>(domain.n)};
    counts.whole = true;
    counts.rows_read += rows.n;
    if (check_order && !checked) ascending = keys_ascending(rows);
    for (const id_span& span : ids.spans) {
        if (sink.failed(sink.to)) break;
        answer_span(sink, rows, ascending, span);
    }
    return status{};
}

status answer_on_demand(const answer_sink& sink, fetched_rows& fetch, const domain_span& domain,
                        const id_list& ids, const query_options& options, query_counts& counts) {
    const std::uint64_t reads_before = fetch.reads, rows_before = fetch.rows_read;
    status s;
    const std::uint64_t piece_rows = options.piece_rows > 0
                                         ? options.piece_rows
                                         : (std::uint64_t{64} << 20) / fetch.source->layout->size;
    // The searches of a group of spans (one for an ID, two for a range)
    // advance together, as many as the cache holds the rows of, and the
    // spans are then answered in order from the rows they found.
    const std::size_t group = searches_held(fetch);
    // A span answered from the rows its searches found (`high` for a range).
    auto answer_at = [&](const id_span& span, std::uint64_t low, std::uint64_t high) {
        if (span.first == span.last) return answer_found(sink, fetch, domain, span.first, low);
        return answer_range(sink, fetch, domain, span, low, high, piece_rows,
                            options.piece_rows > 0, options.parallel, counts);
    };
    std::vector<entity_id> wanted;
    std::vector<std::uint64_t> found, scratch;
    const std::vector<id_span>& spans = ids.spans;
    for (std::size_t i = 0; i < spans.size() && s.ok() && !sink.failed(sink.to);) {
        wanted.clear();
        std::size_t j = i;
        for (; j < spans.size() && (j == i || wanted.size() + 2 <= group); ++j) {
            wanted.push_back(spans[j].first);
            if (spans[j].first != spans[j].last) wanted.push_back(spans[j].last);
        }
        found.resize(wanted.size());
        scratch.resize(5 * wanted.size());
        if (!lower_bounds_together(fetch, domain.first, domain.n, wanted.data(), wanted.size(),
                                   found.data(), scratch.data())) {
            // A read failed: the spans are answered one after the other,
            // so that the lines of those before the failing read come first.
            for (; i < j && s.ok() && !sink.failed(sink.to); ++i) {
                const id_span& span = spans[i];
                std::uint64_t low = 0, high = 0;
                if (!lower_bound_in(fetch, domain.first, domain.n, span.first, low) ||
                    (span.first != span.last &&
                     !lower_bound_in(fetch, domain.first, domain.n, span.last, high)))
                    s = fetch.failure;
                else
                    s = answer_at(span, low, high);
            }
            continue;
        }
        for (std::size_t k = 0; i < j; ++i) {
            if (sink.failed(sink.to)) break;
            const id_span& span = spans[i];
            const bool single = span.first == span.last;
            s = answer_at(span, found[k], single ? 0 : found[k + 1]);
            k += single ? 1 : 2;
            if (!s.ok()) break;
        }
    }
    counts.block_reads += fetch.reads - reads_before;
    counts.rows_read += fetch.rows_read - rows_before;
    return s;
}

}  // namespace resquery
