// Finding a domain's rows through the index of its result dataset.
#pragma once

#include <string>

#include <hdf5.h>

#include "file_access/record_source.h"
#include "file_access/row_fetch.h"

#include "base/status.h"
#include "records/result_kinds.h"
#include "records/record_layout.h"

namespace resquery {

// Looks `domain` up in the index dataset of `result_name`. Succeeds with the
// domain's zero-based first row and its row count; fails with no_domain when
// the domain is absent, or with the locator's or the reader's failure when the
// index cannot be found or read. The outputs are written only on success.
[[nodiscard]] status lookup_domain(hid_t file, const char* result_name, entity_id domain,
                                   entity_id& row_offset, entity_id& row_count);
[[nodiscard]] status lookup_domain(hid_t file, const result_kind_info& kind, entity_id domain,
                                   entity_id& row_offset, entity_id& row_count);

// Looks `domain` up in an index already open, its rows fetched through
// `rows`; `index_path` names it in the no_domain failure.
[[nodiscard]] status find_in_index(fetched_rows& rows, const std::string& index_path,
                                   entity_id domain, entity_id& row_offset, entity_id& row_count);

// Opens `index` as a source of index records with a cache of rows for its
// searches (rows.source points at `source`, which must stay where it is).
[[nodiscard]] status open_index_rows(hid_t index, record_source& source, fetched_rows& rows,
                                     block_cache& cache);

}  // namespace resquery
