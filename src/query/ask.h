// A question asked of a session: the domain looked up, its rows planned and
// answered into a sink; and resquery's one question of one file.
#pragma once

#include <cstdio>
#include <string>

#include <hdf5.h>

#include "base/status.h"
#include "file_access/select.h"
#include "query/answer.h"
#include "query/id_list.h"
#include "query/plan.h"
#include "session/session.h"

namespace resquery {

// Answers one question, as resquery does: the domain looked up, the result
// dataset located, the row-range and header lines given to the sink, the
// dataset read, every ID answered. Succeeds when the question ran to its end
// or stopped quietly (a domain with no rows); otherwise the failure that ended
// it, which nothing here has reported. `counts` (may be null) receives what
// the question read.
[[nodiscard]] status ask(query_session& session, session_target& target, entity_id domain,
                         const id_list& ids, const answer_sink& sink,
                         const query_options& options = query_options(),
                         query_counts* counts = nullptr);

template <class Sink>
[[nodiscard]] status ask(query_session& session, session_target& target, entity_id domain,
                         const id_list& ids, Sink& sink) {
    return ask(session, target, domain, ids, answers_to(sink));
}

// One question of one file, with its text report on `out` and its misses
// on `err`: what resquery runs. output_failed when a write failed, which
// stops the query at once; lines already written stay written. The result
// dataset is the kind's own, or the one chosen by select_result.
[[nodiscard]] status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                               const char* grid_id_string, std::FILE* out, std::FILE* err,
                               const query_options& options = query_options(),
                               query_counts* counts = nullptr);
[[nodiscard]] status run_query(const result_selection& chosen, hid_t file, entity_id domain,
                               const char* grid_id_string, std::FILE* out, std::FILE* err,
                               const query_options& options = query_options(),
                               query_counts* counts = nullptr);

}  // namespace resquery
