// A result file asked many questions. Each result dataset and its index are
// located and opened once, with their readers and their caches of rows, and
// kept from one question to the next: a question costs its searches, not an
// open, a walk of the group tree and cold caches.
//
// The answers go to a sink of the caller's (query/query.h says what a sink
// offers): the text report that resquery prints, CSV or JSON lines, records
// handed to Python. A sink of the text report writes exactly what resquery
// writes for the same question.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/handle.h"
#include "file_access/locate.h"
#include "file_access/lookup.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "file_access/select.h"
#include "base/status.h"
#include "query/id_list.h"
#include "query/query.h"
#include "query/report.h"
#include "records/result_kinds.h"

namespace resquery {

// One result dataset of a kind and its index, each opened when a question
// first needs it. A failure to locate or open either is kept and given again
// to every later question that needs it, at the point where the first one met
// it, so that every question reports what a run of its own would.
struct session_target {
    const result_kind_info* kind = nullptr;
    // The result dataset's path when chosen by it, else empty: the kind's
    // search in the group tree finds it.
    std::string chosen_path;

    bool index_tried = false;
    status index_status;
    dataset_handle index_dataset;
    std::string index_path;
    record_source index;
    fetched_rows index_rows;

    bool result_located = false;
    status located;  // the result dataset's search
    dataset_handle result_dataset;
    std::string result_path;
    bool result_opened = false;
    status opened;  // its opening as a source of records
    record_source result;
    fetched_rows result_rows;  // the blocks the searches fetch, kept between questions
    // Set by search_ahead: the rows the coming questions' searches look at
    // are in the cache, so those questions search rather than read whole.
    bool searched_ahead = false;
};

struct query_session {
    hid_t file = -1;  // not owned: the caller keeps the file open
    query_options options;
    // The one cache of every reader of the session; made before the targets
    // and given up after them. The session does not move once a target is made.
    block_cache cache;
    // Targets do not move once made: their readers point into them.
    std::vector<std::unique_ptr<session_target>> targets;
};

// Sets `session` up over the open `file`.
void open_session(hid_t file, query_session& session,
                  const query_options& options = query_options());

// The target for the kind's own dataset (`path` empty) or for the result
// dataset at `path` (a full path under /KORVELD/RESULT/, its index at the
// same path under /INDEX), made on first use.
session_target& target_of(query_session& session, const result_kind_info& kind,
                          const std::string& path = std::string());

// The index of `target` open for reading (its rows in target.index, its
// extent target.index.extent); fails as the lookup does when it cannot be
// found or opened.
[[nodiscard]] status open_target_index(query_session& session, session_target& target);

// Index rows [first, first + n) of an open index into `rows`.
[[nodiscard]] status read_index_rows(session_target& target, std::uint64_t first, std::uint64_t n,
                                     index_record* rows);

// Where `domain`'s rows lie, through the target's index.
[[nodiscard]] status find_domain(query_session& session, session_target& target, entity_id domain,
                                 detail::domain_rows& where);

// The result dataset of `target` located; fails as the locator does.
[[nodiscard]] status locate_target_result(query_session& session, session_target& target);

// The located result dataset open as a source of its records.
[[nodiscard]] status open_target_result(query_session& session, session_target& target);

// For a remote file: the index searches of `domains` and the searches of
// `ids` in each of them, made together in rounds of requests, their rows left
// in the cache, so that asking the domains one after the other afterwards
// waits for no round trip of its own (the time history of a node over
// hundreds of domains). Nothing for a local file, whose reads cost no round
// trip. Failures are left for the questions to meet and report.
void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  std::size_t count, const id_list& ids);

// Answers one question, as resquery does: the domain looked up, the result
// dataset located, the row-range and header lines given to the sink, the
// dataset read, every ID answered. Succeeds when the question ran to its end
// or stopped quietly (a domain with no rows); otherwise the failure that ended
// it, which nothing here has reported. `where_out` (may be null) receives
// where the domain's rows lie when the lookup succeeded.
template <class R, class Sink>
[[nodiscard]] status ask(query_session& session, session_target& target, entity_id domain,
                         const id_list& ids, Sink& sink, query_counts* counts = nullptr);

// One question of one file, with its text report on `out` and its misses
// on `err`: what resquery runs. output_failed when a write failed, which
// stops the query at once; lines already written stay written. The result
// dataset is the kind's own (`path` empty) or the one at `path`, as for
// target_of.
template <class R>
[[nodiscard]] status query_results(hid_t file, entity_id domain, const char* grid_id_string,
                                   std::FILE* out, std::FILE* err,
                                   const query_options& options = query_options(),
                                   query_counts* counts = nullptr,
                                   const std::string& path = std::string());

// The same for a kind chosen at run time, and for a dataset chosen by
// select_result.
[[nodiscard]] status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                               const char* grid_id_string, std::FILE* out, std::FILE* err,
                               const query_options& options = query_options(),
                               query_counts* counts = nullptr);
[[nodiscard]] status run_query(const result_selection& chosen, hid_t file, entity_id domain,
                               const char* grid_id_string, std::FILE* out, std::FILE* err,
                               const query_options& options = query_options(),
                               query_counts* counts = nullptr);

template <class R, class Sink>
status ask(query_session& session, session_target& target, entity_id domain, const id_list& ids,
           Sink& sink, query_counts* counts) {
    detail::domain_rows where;
    status s = find_domain(session, target, domain, where);
    if (!s.ok() || where.row_count <= 0) return s;
    s = locate_target_result(session, target);
    if (!s.ok()) return s;
    report_row_range(sink, domain, where.row_offset, where.row_count);
    print_header<R>(sink);
    // The library may print diagnostics from here on.
    settle_output(sink);
    s = open_target_result(session, target);
    if (!s.ok() || sink_failed(sink)) return s;

    query_counts local;
    query_counts& c = counts != nullptr ? *counts : local;
    // The chunks' first rows are logged only for a caller that counts.
    std::vector<std::uint64_t> inflated;
    if (counts != nullptr) target.result.inflated_log = &inflated;
    query_options options = session.options;
    if (target.searched_ahead && target.result.remote) options.strategy = read_strategy::on_demand;
    s = detail::answer_ids<R>(sink, target.result_rows, where, ids, options, c);
    note_remote_failure(session.file, s);
    target.result.inflated_log = nullptr;
    if (counts != nullptr) {
        counts->chunks_inflated += inflated.size();
        counts->chunks_distinct += distinct_chunks(inflated);
    }
    return s;
}

#define RESQUERY_SESSION_INSTANCE(EXTERN, R)                                                   \
    EXTERN template status ask<R, report_sink>(query_session&, session_target&, entity_id,     \
                                               const id_list&, report_sink&, query_counts*);   \
    EXTERN template status query_results<R>(hid_t, entity_id, const char*, std::FILE*,        \
                                            std::FILE*, const query_options&, query_counts*,  \
                                            const std::string&)
RESQUERY_SESSION_INSTANCE(extern, displacement_record);
RESQUERY_SESSION_INSTANCE(extern, displacement_cplx_record);
RESQUERY_SESSION_INSTANCE(extern, quad4_stress_record);
RESQUERY_SESSION_INSTANCE(extern, quad_cn_stress_record);

}  // namespace resquery
