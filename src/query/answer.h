// The answer of a domain's IDs from its rows, read whole or searched: every
// ID answered with its record or a miss, the records as bytes of their layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "query/id_list.h"
#include "query/plan.h"
#include "records/result_kinds.h"

namespace resquery {

// A record is the bytes of the dataset's record layout: its size is the
// layout's, its key an 8-byte integer at offset 0. So one answer serves every
// kind, a kind known only at run time as well as the four of the table.

// Where the answers of a question go: the text report that resquery prints
// (query/report.h), CSV or JSON lines (batch/table_sink.h), records handed to
// Python. Every way of answering makes the same reads and finds the same
// rows. answers_to makes one for any sink type that offers
//   void report_row_range(Sink&, entity_id domain, entity_id row_offset, entity_id row_count)
//   void print_header(Sink&, const result_kind_info&)   the kind of the records to come
//   void settle_output(Sink&)                           before the library may print
//   void print_records(Sink&, const unsigned char* records, std::size_t n)
//                        n records found, one after another in the kind's layout
//   void report_misses(Sink&, entity_id first, entity_id last)  IDs not found
//   bool sink_failed(const Sink&)                       stop: a write failed
// Records found in consecutive rows come in one call, so that a sink pays
// for the call once per run of them. A sink may also make one of its own
// (the text report's, whose header chooses the record writer of the kind).
struct answer_sink {
    void* to = nullptr;
    void (*row_range)(void* to, entity_id domain, entity_id row_offset,
                      entity_id row_count) = nullptr;
    // Before the first record of a question; it may set `records` to a
    // writer of the kind's records.
    void (*header)(answer_sink& self, const result_kind_info& kind) = nullptr;
    void (*settle)(void* to) = nullptr;
    // These two return false when the sink takes nothing more.
    bool (*records)(void* to, const unsigned char* records, std::size_t n) = nullptr;
    bool (*misses)(void* to, entity_id first, entity_id last) = nullptr;
    bool (*failed)(const void* to) = nullptr;
};

template <class Sink>
answer_sink answers_to(Sink& sink) {
    answer_sink a;
    a.to = &sink;
    a.row_range = [](void* to, entity_id domain, entity_id row_offset, entity_id row_count) {
        report_row_range(*static_cast<Sink*>(to), domain, row_offset, row_count);
    };
    a.header = [](answer_sink& self, const result_kind_info& kind) {
        print_header(*static_cast<Sink*>(self.to), kind);
    };
    a.settle = [](void* to) { settle_output(*static_cast<Sink*>(to)); };
    a.records = [](void* to, const unsigned char* records, std::size_t n) {
        Sink& sink = *static_cast<Sink*>(to);
        print_records(sink, records, n);
        return !sink_failed(sink);
    };
    a.misses = [](void* to, entity_id first, entity_id last) {
        Sink& sink = *static_cast<Sink*>(to);
        report_misses(sink, first, last);
        return !sink_failed(sink);
    };
    a.failed = [](const void* to) { return sink_failed(*static_cast<const Sink*>(to)); };
    return a;
}

// What a question read, for tests and the benchmark.
struct query_counts {
    bool whole = false;              // the whole domain was read
    std::uint64_t block_reads = 0;   // blocks fetched for the searches
    std::uint64_t window_reads = 0;  // pieces of windows read
    std::uint64_t rows_read = 0;     // rows brought by all reads
    std::uint64_t chunks_inflated = 0;  // compressed chunks inflated
    std::uint64_t chunks_distinct = 0;  // different chunks among them
};

// The domain's rows read in one piece, every ID answered from memory. A
// large domain of a local contiguous dataset is read by several threads
// (`parallel`), and its keys checked there; nothing is answered before all
// of it is read.
[[nodiscard]] status answer_whole(const answer_sink& sink, record_source& source,
                                  const domain_span& domain, const id_list& ids,
                                  query_counts& counts,
                                  const parallel_settings& parallel = parallel_settings());

// Each single ID searched where it lies through `fetch`, each span answered
// from its window, read in pieces of options.piece_rows.
[[nodiscard]] status answer_on_demand(const answer_sink& sink, fetched_rows& fetch,
                                      const domain_span& domain, const id_list& ids,
                                      const query_options& options, query_counts& counts);

}  // namespace resquery
