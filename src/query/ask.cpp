// One question from the session's target to its sink, and resquery's run of
// one question over its text report.
#include "query/ask.h"

#include <vector>

#include "kinds/record_type.h"
#include "query/report.h"

namespace resquery {

namespace {

// The keys of a kind read from the file are IDs: an unsigned 64-bit key
// holds none above the signed range. The keys of a domain ascend, so its
// last row has the largest.
status check_domain_keys(session_target& target, const domain_span& rows) {
    const record_type* type = target.kind->file_type;
    if (type == nullptr || !type->key_needs_check() || rows.n == 0) return status{};
    std::vector<unsigned char> last(type->size);
    status s = read_source_rows(target.result, rows.first + rows.n - 1, 1, last.data());
    if (s.ok()) s = check_keys(*type, last.data(), 1);
    if (s.code == status_code::key_out_of_range) s.path = target.result_path;
    return s;
}

}  // namespace

status ask(query_session& session, session_target& target, entity_id domain, const id_list& ids,
           const answer_sink& to, const query_options& options, query_counts* counts) {
    answer_sink sink = to;
    domain_rows where;
    status s = find_domain(session, target, domain, where);
    if (!s.ok() || where.row_count <= 0) return s;
    s = locate_target_result(session, target);
    if (!s.ok()) return s;
    sink.row_range(sink.to, domain, where.row_offset, where.row_count);
    sink.header(sink, *target.kind);
    // The library may print diagnostics from here on.
    sink.settle(sink.to);
    s = open_target_result(session, target);
    if (!s.ok() || sink.failed(sink.to)) return s;

    record_source& source = target.result;
    // A negative offset becomes a start beyond any dataset's end.
    hsize_t n = 0;
    s = clip_rows(source, static_cast<hsize_t>(where.row_offset),
                  static_cast<hsize_t>(where.row_count), n);
    if (!s.ok()) return note_remote_failure(session.file, s);
    const domain_span rows{static_cast<std::uint64_t>(where.row_offset), n};
    s = check_domain_keys(target, rows);
    if (!s.ok()) return note_remote_failure(session.file, s);

    query_counts local;
    query_counts& c = counts != nullptr ? *counts : local;
    // The chunks' first rows are logged only for a caller that counts.
    std::vector<std::uint64_t> inflated;
    if (counts != nullptr) log_inflated_chunks(source, &inflated);
    if (read_whole(target, options, rows, ids))
        s = answer_whole(sink, source, rows, ids, c, options.parallel);
    else
        s = answer_on_demand(sink, target.result_rows, rows, ids, options, c);
    note_remote_failure(session.file, s);
    log_inflated_chunks(source, nullptr);
    if (counts != nullptr) {
        counts->chunks_inflated += inflated.size();
        counts->chunks_distinct += distinct_chunks(inflated);
    }
    return s;
}

status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                 const char* grid_id_string, std::FILE* out, std::FILE* err,
                 const query_options& options, query_counts* counts) {
    result_selection chosen;
    chosen.kind = &kind;
    return run_query(chosen, file, domain, grid_id_string, out, err, options, counts);
}

status run_query(const result_selection& chosen, hid_t file, entity_id domain,
                 const char* grid_id_string, std::FILE* out, std::FILE* err,
                 const query_options& options, query_counts* counts) {
    report_sink sink;
    if (!open_sink(sink, out, err)) return failure(status_code::out_of_memory);
    sink.parallel = options.parallel;
    library_diagnostics_after_report ordered(sink);
    query_session session;
    open_session(file, session, options.session);
    session_target& target = target_of(session, *chosen.kind, chosen.path);
    status s = ask(session, target, domain, parse_id_list(grid_id_string), answers_to(sink),
                   options, counts);
    flush_sink(sink);
    if (sink_failed(sink)) return output_failure(sink.error);
    return s;
}

}  // namespace resquery
