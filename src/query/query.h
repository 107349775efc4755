// The result query: the domain found through the index, its rows read, every
// requested ID answered with its record line or a miss.
#pragma once

#include <cstdio>
#include <string>

#include <hdf5.h>

#include "file_access/handle.h"
#include "file_access/locate.h"
#include "file_access/lookup.h"
#include "file_access/record_source.h"
#include "file_access/status.h"
#include "query/id_list.h"
#include "query/key_search.h"
#include "query/report.h"
#include "records/result_kinds.h"

namespace resquery {

// Runs one query of the kind with record type R: the report goes to `out`,
// the misses to `err`. Succeeds when the query ran to its end or stopped
// quietly (a domain with no rows); otherwise the failure that ended it, which
// nothing here has printed: output_failed when a write of either stream
// failed, which stops the query at once. Lines already written stay written.
template <class R>
[[nodiscard]] status query_results(hid_t file, entity_id domain, const char* grid_id_string,
                                   std::FILE* out, std::FILE* err);

// The same for a kind chosen at run time.
[[nodiscard]] status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                               const char* grid_id_string, std::FILE* out, std::FILE* err);

namespace detail {

// Where a domain's rows lie.
struct domain_rows {
    entity_id row_offset = 0;
    entity_id row_count = 0;
};

// Step 1: the domain's rows through the index.
inline status find_domain(hid_t file, const result_kind_info& kind, entity_id domain,
                          domain_rows& rows) {
    return lookup_domain(file, kind.canonical_name, domain, rows.row_offset, rows.row_count);
}

// The result dataset of a query, open as a source of its records.
struct open_rows {
    dataset_handle dataset;
    record_source source;
};

// Step 2: the result dataset located, the row-range and header lines
// reported, the dataset opened as a source of R.
template <class R>
status open_domain_rows(hid_t file, entity_id domain, const domain_rows& where,
                        report_sink& sink, open_rows& rows) {
    const result_kind_info& kind = kind_of<R>();
    std::string path;
    status s = locate_dataset(file, kind.canonical_name, false, rows.dataset, path);
    if (!s.ok()) return s;
    report_row_range(sink, domain, where.row_offset, where.row_count);
    print_header<R>(sink);
    // The library may print diagnostics from here on.
    settle_output(sink);
    return open_record_source(rows.dataset.get(), *kind.layout, rows.source);
}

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
            if (id == span.last || sink_failed(sink)) break;
        }
        return;
    }
    std::size_t i = lower_bound_key(rows.data, n, span.first);
    entity_id id = span.first;
    for (;;) {
        if (sink_failed(sink)) return;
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

// Step 3: the domain's rows read, and every ID of the list answered.
template <class R>
status answer_ids(report_sink& sink, open_rows& open, const domain_rows& where,
                  const char* grid_id_string) {
    record_array<R> rows;
    // A negative offset becomes a start beyond any dataset's end.
    status s = read_rows(open.source, static_cast<hsize_t>(where.row_offset),
                         static_cast<hsize_t>(where.row_count), rows);
    if (!s.ok()) return s;
    id_list ids = parse_id_list(grid_id_string);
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

}  // namespace detail

template <class R>
status query_results(hid_t file, entity_id domain, const char* grid_id_string, std::FILE* out,
                     std::FILE* err) {
    detail::domain_rows where;
    status s = detail::find_domain(file, kind_of<R>(), domain, where);
    if (!s.ok() || where.row_count <= 0) return s;

    report_sink sink;
    if (!open_sink(sink, out, err)) return failure(status_code::out_of_memory);
    detail::open_rows open;
    s = detail::open_domain_rows<R>(file, domain, where, sink, open);
    if (s.ok() && !sink_failed(sink)) s = detail::answer_ids<R>(sink, open, where, grid_id_string);
    flush_sink(sink);
    if (sink_failed(sink)) return output_failure(sink.error);
    return s;
}

extern template status query_results<displacement_record>(hid_t, entity_id, const char*,
                                                          std::FILE*, std::FILE*);
extern template status query_results<displacement_cplx_record>(hid_t, entity_id, const char*,
                                                               std::FILE*, std::FILE*);
extern template status query_results<quad4_stress_record>(hid_t, entity_id, const char*,
                                                          std::FILE*, std::FILE*);
extern template status query_results<quad_cn_stress_record>(hid_t, entity_id, const char*,
                                                            std::FILE*, std::FILE*);

}  // namespace resquery
