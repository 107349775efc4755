// The result query: one domain's rows read in one piece, then every requested
// ID answered from memory.
#pragma once

#include <cstdio>

#include "file_access.h"
#include "id_list.h"
#include "records.h"
#include "report.h"

namespace resquery {

namespace detail {

template <class R>
bool keys_ascending(const record_array<R>& rows) {
    for (std::size_t i = 1; i < rows.size; ++i)
        if (record_traits<R>::key(rows[i]) < record_traits<R>::key(rows[i - 1])) return false;
    return true;
}

// Answers the IDs of one span. In ascending rows a range is answered by
// walking the rows alongside it (the rows found are exactly those of a key
// search per ID, since the lower bound only moves forward as the ID grows);
// IDs that fall between two keys, or past the last one, are reported as one
// run of misses.
template <class R>
void answer_span(report_sink& sink, const record_array<R>& rows, bool ascending, id_span span) {
    const std::size_t n = rows.size;
    if (span.first == span.last || !ascending) {
        for (entity_id id = span.first;; ++id) {
            std::size_t i = find_key(rows.data, n, id);
            if (i < n)
                print_record(sink, rows[i]);
            else
                report_misses(sink, id, id);
            if (id == span.last) break;
        }
        return;
    }
    std::size_t i = lower_bound_key(rows.data, n, span.first);
    entity_id id = span.first;
    for (;;) {
        if (i == n) {
            report_misses(sink, id, span.last);
            return;
        }
        entity_id key = record_traits<R>::key(rows[i]);
        if (key == id) {
            print_record(sink, rows[i]);
            if (id == span.last) return;
            ++id;
            while (i < n && record_traits<R>::key(rows[i]) < id) ++i;
        } else {
            // key > id: every ID below the key, up to the span's end, misses.
            entity_id last_miss = key - 1 < span.last ? key - 1 : span.last;
            report_misses(sink, id, last_miss);
            if (last_miss == span.last) return;
            id = key;
        }
    }
}

}  // namespace detail

// Runs one query, writing the report to `out` and the misses to `err`.
// Returns 0 when the query ran to its end or stopped quietly (domain absent,
// no rows), otherwise the locator's or the reader's status.
template <class R>
int query_results(hid_t file, entity_id domain, const char* result_name,
                  const char* grid_id_string, std::FILE* out, std::FILE* err) {
    entity_id row_offset = 0;
    entity_id row_count = 0;
    if (lookup_domain(file, result_name, domain, row_offset, row_count) != 0 || row_count <= 0)
        return 0;

    dataset_handle dataset;
    std::string path;
    int status = locate_dataset(file, result_name, false, dataset, path);
    if (status != 0) return status;

    // One sink per query; the buffers are too big for a stack frame.
    report_sink* sink = static_cast<report_sink*>(std::malloc(sizeof(report_sink)));
    if (sink == nullptr) return -1;
    open_sink(*sink, out, err);
    report_row_range(*sink, domain, row_offset, row_count);
    print_header<R>(*sink);
    // The library may print diagnostics while reading.
    settle_output(*sink);

    record_array<R> rows;
    // A negative offset becomes a start beyond any dataset's end: -1.
    status = read_rows(dataset.get(), static_cast<hsize_t>(row_offset),
                       static_cast<hsize_t>(row_count), rows);
    if (status == 0) {
        id_list ids = parse_id_list(grid_id_string);
        bool ascending = true;
        for (const id_span& span : ids.spans)
            if (span.first != span.last) {
                ascending = detail::keys_ascending(rows);
                break;
            }
        for (const id_span& span : ids.spans) detail::answer_span(*sink, rows, ascending, span);
    }
    flush_sink(*sink);
    std::free(sink);
    return status;
}

template <class R>
int query_results(hid_t file, entity_id domain, const char* result_name,
                  const char* grid_id_string) {
    return query_results<R>(file, domain, result_name, grid_id_string, stdout, stderr);
}

}  // namespace resquery

namespace resquery {

extern template int query_results<displacement_record>(hid_t, entity_id, const char*, const char*,
                                                       std::FILE*, std::FILE*);
extern template int query_results<displacement_cplx_record>(hid_t, entity_id, const char*,
                                                            const char*, std::FILE*, std::FILE*);
extern template int query_results<quad4_stress_record>(hid_t, entity_id, const char*, const char*,
                                                       std::FILE*, std::FILE*);
extern template int query_results<quad_cn_stress_record>(hid_t, entity_id, const char*,
                                                         const char*, std::FILE*, std::FILE*);

}  // namespace resquery
