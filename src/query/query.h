// Answering the IDs of one domain: the domain's rows read whole or searched
// where they lie, every requested ID answered with its record or a miss.
//
// The answers go to a sink, any type offering
//   void print_record(Sink&, const R&)                  a record found
//   void report_misses(Sink&, entity_id first, entity_id last)  IDs not found
//   bool sink_failed(const Sink&)                       stop: a write failed
// (query/report.h is the text report's; the CSV, JSON lines and Python
// sinks are others), so that every way of answering makes the same reads
// and finds the same rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "base/status.h"
#include "query/id_list.h"
#include "file_access/key_search.h"
#include "records/result_kinds.h"

namespace resquery {

// How a query reads the domain's rows. The answers are the same either way;
// only the cost differs.
enum class read_strategy {
    automatic,  // by the cost estimate below
    whole,      // the whole domain in one read, every ID answered from memory
    on_demand,  // rows fetched for each search, each span's window read in pieces
};

struct query_options {
    read_strategy strategy = read_strategy::automatic;
    // Rows per piece of a window read in pieces; 0: 64 MiB, and a larger
    // window in one piece when memory allows.
    std::uint64_t piece_rows = 0;
    std::uint64_t block_rows = 0;  // rows per block of the on-demand cache; 0: 64
    // The budget of the session's cache (inflated chunks, blocks of rows),
    // at least two chunks of an inflated dataset; 0: default_cache_bytes, or
    // remote_cache_bytes for a remote file (cache/block_cache.h).
    std::size_t chunk_cache_bytes = 0;
};

// What a query read, for tests and the benchmark.
struct query_counts {
    bool whole = false;              // the whole domain was read
    std::uint64_t block_reads = 0;   // blocks fetched for the searches
    std::uint64_t window_reads = 0;  // pieces of windows read
    std::uint64_t rows_read = 0;     // rows brought by all reads
    std::uint64_t chunks_inflated = 0;  // compressed chunks inflated
    std::uint64_t chunks_distinct = 0;  // different chunks among them
};

namespace detail {

// Where a domain's rows lie.
struct domain_rows {
    entity_id row_offset = 0;
    entity_id row_count = 0;
};

template <class R>
bool keys_ascending(const record_array<R>& rows) {
    for (std::size_t i = 1; i < rows.size; ++i)
        if (record_traits<R>::key(rows[i]) < record_traits<R>::key(rows[i - 1])) return false;
    return true;
}

// Walks ascending rows [i, end) alongside the span, i being the first row
// whose key is not less than the span's first ID: the rows found are
// exactly those of a key search per ID, since the lower bound only moves
// forward as the ID grows. IDs that fall between two keys, or past the last
// one, are reported as one run of misses. `at(row)` gives a row, or nullptr
// when it cannot be read (the walk then returns false; `at` keeps why).
template <class R, class Sink, class At>
bool walk_span(Sink& sink, At&& at, std::uint64_t i, std::uint64_t end, id_span span) {
    entity_id id = span.first;
    for (;;) {
        if (sink_failed(sink)) return true;
        if (i == end) {
            report_misses(sink, id, span.last);
            return true;
        }
        const R* r = at(i);
        if (r == nullptr) return false;
        entity_id key = record_traits<R>::key(*r);
        if (key < id) {
            ++i;
        } else if (key == id) {
            print_record(sink, *r);
            if (id == span.last) return true;
            ++id;
        } else {
            // key > id: every ID below the key, up to the span's end, misses.
            entity_id last_miss = key - 1 < span.last ? key - 1 : span.last;
            report_misses(sink, id, last_miss);
            if (last_miss == span.last) return true;
            id = key;
        }
    }
}

// Answers the IDs of one span from rows in memory: a single ID, or any ID
// of rows out of order, by a search of its own; a range in ascending rows by
// the walk.
template <class R, class Sink>
void answer_span(Sink& sink, const record_array<R>& rows, bool ascending, id_span span) {
    const std::size_t n = rows.size;
    if (span.first == span.last || !ascending) {
        for (entity_id id = span.first;; ++id) {
            std::size_t i = find_key(rows.data, n, id);
            if (i < n)
                print_record(sink, rows[i]);
            else
                report_misses(sink, id, id);
            if (id == span.last || sink_failed(sink)) break;
        }
        return;
    }
    const R* data = rows.data;
    (void)walk_span<R>(sink, [data](std::uint64_t i) { return data + i; },
                       lower_bound_key(rows.data, n, span.first), n, span);
}

// The domain's rows, cut at the dataset's end: [first, first + n).
struct domain_span {
    std::uint64_t first = 0;
    std::uint64_t n = 0;
};

// Step 3, whole: the domain's rows read in one piece, every ID answered from
// memory.
template <class R, class Sink>
status answer_whole(Sink& sink, record_source& source, const domain_span& domain,
                    const id_list& ids, query_counts& counts) {
    record_array<R> rows;
    status s = read_rows(source, domain.first, domain.n, rows, read_use::once);
    if (!s.ok()) return s;
    counts.whole = true;
    counts.rows_read += rows.size;
    bool ascending = true;
    for (const id_span& span : ids.spans)
        if (span.first != span.last) {
            ascending = keys_ascending(rows);
            break;
        }
    for (const id_span& span : ids.spans) {
        if (sink_failed(sink)) break;
        answer_span(sink, rows, ascending, span);
    }
    return s;
}

// Rows fetched on demand for the searches of one query.
template <class R>
struct demand_rows {
    fetched_rows& fetch;
    domain_span domain;

    // The search for `id` over the domain: the row found, or domain.first +
    // domain.n when every key is less. False when a read failed.
    bool lower_bound(entity_id id, std::uint64_t& row) {
        return lower_bound_in(fetch, domain.first, domain.n, id, row);
    }
    // The record of a row of the domain; false when it cannot be read.
    bool record(std::uint64_t row, R& r) {
        const unsigned char* bytes = fetch_row(fetch, row);
        if (bytes == nullptr) return false;
        std::memcpy(&r, bytes, sizeof r);
        return true;
    }
};

// Answers `id` from the row its search found.
template <class R, class Sink>
status answer_found(Sink& sink, demand_rows<R>& rows, entity_id id, std::uint64_t row) {
    R r;
    if (row < rows.domain.first + rows.domain.n) {
        if (!rows.record(row, r)) return rows.fetch.failure;
        if (record_traits<R>::key(r) == id) {
            print_record(sink, r);
            return status{};
        }
    }
    report_misses(sink, id, id);
    return status{};
}

// Answers `id` by a search of its own over the domain.
template <class R, class Sink>
status answer_one(Sink& sink, demand_rows<R>& rows, entity_id id) {
    std::uint64_t row = 0;
    if (!rows.lower_bound(id, row)) return rows.fetch.failure;
    return answer_found(sink, rows, id, row);
}

// A window of a domain's rows, read in pieces as the walk goes on.
template <class R>
struct window_reader {
    record_source* source;
    std::uint64_t end;  // first row after the window
    std::uint64_t piece_rows;
    record_array<R> piece;
    std::uint64_t piece_first = 0;  // row of piece[0]
    std::uint64_t piece_n = 0;
    query_counts* counts;

    // The record at `row` (below `end`), reading the piece that holds it.
    status at(std::uint64_t row, const R*& r) {
        if (row < piece_first || row >= piece_first + piece_n) {
            std::uint64_t n = end - row < piece_rows ? end - row : piece_rows;
            if (piece.size < n && !piece.allocate(static_cast<std::size_t>(n)))
                return too_large(*source, n);
            status s = read_source_rows(*source, row, n, piece.data);
            if (!s.ok()) return s;
            piece_first = row;
            piece_n = n;
            ++counts->window_reads;
            counts->rows_read += n;
        }
        r = &piece[static_cast<std::size_t>(row - piece_first)];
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
template <class R, class Sink>
status answer_range(Sink& sink, demand_rows<R>& rows, id_span span, std::uint64_t low,
                    std::uint64_t high, std::uint64_t piece_rows, bool fixed_pieces,
                    query_counts& counts) {
    const std::uint64_t domain_end = rows.domain.first + rows.domain.n;
    const std::uint64_t end = high < domain_end ? high + 1 : domain_end;
    const std::uint64_t width = end - low;
    const std::uint64_t ids = static_cast<std::uint64_t>(span.last - span.first) + 1;
    if (width == 0) {
        // Every key of the domain is less than the first ID.
        report_misses(sink, span.first, span.last);
        return status{};
    }
    auto one_by_one = [&] {
        for (entity_id id = span.first;; ++id) {
            status s = answer_one(sink, rows, id);
            if (!s.ok() || id == span.last || sink_failed(sink)) return s;
        }
    };
    if (width / 64 > ids) return one_by_one();

    window_reader<R> window{rows.fetch.source, end, piece_rows, record_array<R>(), 0, 0, &counts};
    // A window larger than a piece is still read in one piece when memory
    // allows, so that none of its bytes is read twice; otherwise (or with
    // pieces of a fixed size, for the tests) it is checked in one pass and
    // walked in another.
    if (!fixed_pieces && width > piece_rows && width <= SIZE_MAX / sizeof(R) &&
        window.piece.allocate(static_cast<std::size_t>(width)))
        window.piece_rows = width;
    if (width <= window.piece_rows) {
        // The window in memory, checked and walked there.
        const R* r = nullptr;
        status s = window.at(low, r);
        if (!s.ok()) return s;
        record_array<R>& held = window.piece;
        held.size = static_cast<std::size_t>(width);
        bool ascending = keys_ascending(held);
        if (!ascending) return one_by_one();
        answer_span(sink, held, true, span);
        return status{};
    }

    // A window larger than memory allows: checked in one pass, walked in
    // another.
    entity_id previous = 0;
    for (std::uint64_t row = low; row < end; ++row) {
        const R* r = nullptr;
        status s = window.at(row, r);
        if (!s.ok()) return s;
        entity_id key = record_traits<R>::key(*r);
        if (row > low && key < previous) return one_by_one();
        previous = key;
    }
    // The window's end is the domain's end when the walk gets there (the
    // key of the search's row for the span's last ID is not less than it),
    // so every ID left past it misses.
    status failed;
    auto at = [&](std::uint64_t row) -> const R* {
        const R* r = nullptr;
        failed = window.at(row, r);
        return failed.ok() ? r : nullptr;
    };
    (void)walk_span<R>(sink, at, low, end, span);
    return failed;
}

// Step 3, on demand: each single ID searched where it lies, each span
// answered from its window.
template <class R, class Sink>
status answer_on_demand(Sink& sink, fetched_rows& fetch, const domain_span& domain,
                        const id_list& ids, const query_options& options,
                        query_counts& counts) {
    demand_rows<R> rows{fetch, domain};
    const std::uint64_t reads_before = fetch.reads, rows_before = fetch.rows_read;
    status s;
    std::uint64_t piece_rows =
        options.piece_rows > 0 ? options.piece_rows : (std::uint64_t{64} << 20) / sizeof(R);
    // The searches of a group of spans (one for an ID, two for a range)
    // advance together, as many as the cache holds the rows of, and the
    // spans are then answered in order from the rows they found.
    const std::size_t group = searches_held(fetch);
    // A span answered from the rows its searches found (`high` for a range).
    auto answer_at = [&](const id_span& span, std::uint64_t low, std::uint64_t high) {
        if (span.first == span.last) return answer_found(sink, rows, span.first, low);
        return answer_range(sink, rows, span, low, high, piece_rows, options.piece_rows > 0,
                            counts);
    };
    std::vector<entity_id> wanted;
    std::vector<std::uint64_t> found, scratch;
    const std::vector<id_span>& spans = ids.spans;
    for (std::size_t i = 0; i < spans.size() && s.ok() && !sink_failed(sink);) {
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
            for (; i < j && s.ok() && !sink_failed(sink); ++i) {
                const id_span& span = spans[i];
                std::uint64_t low = 0, high = 0;
                if (!rows.lower_bound(span.first, low) ||
                    (span.first != span.last && !rows.lower_bound(span.last, high)))
                    s = fetch.failure;
                else
                    s = answer_at(span, low, high);
            }
            continue;
        }
        for (std::size_t k = 0; i < j; ++i) {
            if (sink_failed(sink)) break;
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

// Whether one read of the whole domain costs less than the searches and
// windows of the ID list. The constants are rough costs on a machine of
// today, set from the benchmark: a read call through the library, one
// through pread, a byte copied, and a byte of a chunk inflated.
bool whole_read_pays(const record_source& source, const domain_span& domain, const id_list& ids);

// Step 3: the domain's rows read, and every ID of the list answered.
template <class R, class Sink>
status answer_ids(Sink& sink, fetched_rows& fetch, const domain_rows& where, const id_list& ids,
                  const query_options& options, query_counts& counts) {
    record_source& source = *fetch.source;
    domain_span domain;
    // A negative offset becomes a start beyond any dataset's end.
    hsize_t n = 0;
    status s = clip_rows(source, static_cast<hsize_t>(where.row_offset),
                         static_cast<hsize_t>(where.row_count), n);
    if (!s.ok()) return s;
    domain.first = static_cast<std::uint64_t>(where.row_offset);
    domain.n = n;
    bool whole = options.strategy == read_strategy::whole;
    if (options.strategy == read_strategy::automatic)
        whole = whole_read_pays(source, domain, ids);
    if (whole) return answer_whole<R>(sink, source, domain, ids, counts);
    return answer_on_demand<R>(sink, fetch, domain, ids, options, counts);
}

}  // namespace detail

}  // namespace resquery
