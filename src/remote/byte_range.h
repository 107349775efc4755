// A piece of a remote file, as the requests ask for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resquery {

struct byte_range {
    std::uint64_t offset = 0;  // of its first byte in the file
    std::size_t size = 0;      // bytes; 0 asks for nothing
};

}  // namespace resquery
