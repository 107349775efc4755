// Finding a domain's rows through the index of its result dataset.
#pragma once

#include <hdf5.h>

#include "file_access/status.h"
#include "records/record_layout.h"

namespace resquery {

// Looks `domain` up in the index dataset of `result_name`. Succeeds with the
// domain's zero-based first row and its row count; fails with no_domain when
// the domain is absent, or with the locator's or the reader's failure when the
// index cannot be found or read. The outputs are written only on success.
[[nodiscard]] status lookup_domain(hid_t file, const char* result_name, entity_id domain,
                                   entity_id& row_offset, entity_id& row_count);

}  // namespace resquery
