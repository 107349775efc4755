// A result file asked many questions: what the questions share, opened once
// and kept. Each result dataset and its index are located and opened on first
// use, with their readers over the session's one cache, and kept from one
// question to the next, so that a question costs its searches, not an open, a
// walk of the group tree and cold caches. The questions themselves are
// planned and answered in query/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/handle.h"
#include "base/status.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "records/result_kinds.h"

namespace resquery {

// How the session's readers hold what they read.
struct session_options {
    // Rows per block fetched for the searches of a result dataset; 0: 64, so
    // that the last levels of a search fall in one block.
    std::uint64_t block_rows = 0;
    // The budget of the cache the session's readers use (the session's own,
    // or an open remote file's, which its driver shares; cache/block_cache.h):
    // at least two chunks of an inflated dataset. 0: the cache's default,
    // raised to remote_cache_bytes when a result dataset is remote.
    std::size_t chunk_cache_bytes = 0;
    // When set, the session's cache keeps to this budget, shared with the
    // sessions of other threads (cache_join_pool), in place of its own; the
    // pool outlives the session. A session belongs to one thread at a time.
    cache_budget_pool* shared_budget = nullptr;
};

// Where a domain's rows lie, as its index entry gives them.
struct domain_rows {
    entity_id row_offset = 0;
    entity_id row_count = 0;
};

// One result dataset of a kind and its index, each located and opened when
// a question first needs it. A failure to locate or open either is kept and
// given again to every later question that needs it, at the point where the
// first one met it, so that every question reports what a run of its own
// would.
struct session_target {
    const result_kind_info* kind = nullptr;
    // The result dataset's path when chosen by it, else empty: the kind's
    // search in the group tree finds it.
    std::string chosen_path;

    bool index_located = false;
    status index_found;  // the index's search
    bool index_tried = false;
    status index_status;  // its search and its opening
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
    // Set by the look-ahead of query/plan.h: the rows the coming questions'
    // searches look at are in the cache, so those questions search rather
    // than read whole.
    bool searched_ahead = false;
};

struct query_session {
    hid_t file = -1;  // not owned: the caller keeps the file open
    session_options options;
    // The one cache of every reader of the session over a local file (over a
    // remote one, the file's own); made before the targets and given up after
    // them. The session does not move once a target is made.
    block_cache cache;
    // Targets do not move once made: their readers point into them.
    std::vector<std::unique_ptr<session_target>> targets;
};

// Sets `session` up over the open `file`.
void open_session(hid_t file, query_session& session,
                  const session_options& options = session_options());

// The target for the kind's own dataset (`path` empty) or for the result
// dataset at `path` (a full path under /KORVELD/RESULT/, its index at the
// same path under /INDEX), made on first use.
session_target& target_of(query_session& session, const result_kind_info& kind,
                          const std::string& path = std::string());

// The index of `target` located (target.index_dataset, target.index_path);
// fails as the locator does.
[[nodiscard]] status locate_target_index(query_session& session, session_target& target);

// The index of `target` located and open for reading (its rows in
// target.index, its extent target.index.extent); fails as the lookup does
// when it cannot be found or opened.
[[nodiscard]] status open_target_index(query_session& session, session_target& target);

// Index rows [first, first + n) of an open index into `rows`.
[[nodiscard]] status read_index_rows(session_target& target, std::uint64_t first, std::uint64_t n,
                                     index_record* rows);

// Where `domain`'s rows lie, through the target's index.
[[nodiscard]] status find_domain(query_session& session, session_target& target, entity_id domain,
                                 domain_rows& where);

// The result dataset of `target` located; fails as the locator does.
[[nodiscard]] status locate_target_result(query_session& session, session_target& target);

// The located result dataset open as a source of its records.
[[nodiscard]] status open_target_result(query_session& session, session_target& target);

}  // namespace resquery
