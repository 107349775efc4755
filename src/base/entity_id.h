// The integer of IDs, domain IDs, row offsets and row counts in a result
// file: signed 64-bit.
#pragma once

#include <cstdint>

namespace resquery {

using entity_id = std::int64_t;

}  // namespace resquery
