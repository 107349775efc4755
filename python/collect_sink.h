// The answers of a query kept in memory for Python: the records found, in
// the order resquery prints them, as the bytes of their layout, and the runs
// of IDs not found, in theirs. One sink may gather the answers of many
// domains (a time history): each run of misses carries the domain it was
// asked of.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "records/result_kinds.h"

namespace resquery {

struct missed_ids {
    entity_id domain;
    entity_id first;
    entity_id last;  // inclusive; a run may be billions of IDs long
};

struct collect_sink {
    // The records' bytes one after another, on the heap, so that the
    // finished buffer can be handed to numpy as it is.
    std::unique_ptr<std::vector<unsigned char>> records =
        std::make_unique<std::vector<unsigned char>>();
    std::size_t record_size = 0;  // of the kind being answered
    std::vector<missed_ids> misses;
    entity_id domain = 0;  // the domain being asked
    bool out_of_memory = false;
    // The bytes held when the last run of misses was noted: a record found
    // since then ends the run, as it does in resquery-batch's JSON lines.
    std::size_t records_at_miss = 0;
};

inline void report_row_range(collect_sink&, entity_id, entity_id, entity_id) {}

inline void print_header(collect_sink& sink, const result_kind_info& kind) {
    sink.record_size = kind.layout->size;
}

inline void settle_output(collect_sink&) {}

inline void print_records(collect_sink& sink, const unsigned char* records, std::size_t n) {
    try {
        sink.records->insert(sink.records->end(), records, records + n * sink.record_size);
    } catch (const std::bad_alloc&) {
        sink.out_of_memory = true;
    }
}

inline void report_misses(collect_sink& sink, entity_id first, entity_id last) {
    try {
        if (!sink.misses.empty()) {
            // IDs missed one after another (a list of single IDs) make one run.
            missed_ids& previous = sink.misses.back();
            if (previous.domain == sink.domain && previous.last < last && previous.last + 1 == first &&
                sink.records_at_miss == sink.records->size()) {
                previous.last = last;
                return;
            }
        }
        sink.misses.push_back(missed_ids{sink.domain, first, last});
        sink.records_at_miss = sink.records->size();
    } catch (const std::bad_alloc&) {
        sink.out_of_memory = true;
    }
}

// Stops the answer loops when memory ran out.
inline bool sink_failed(const collect_sink& sink) { return sink.out_of_memory; }

}  // namespace resquery
