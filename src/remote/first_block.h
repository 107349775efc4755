// The first request to a remote file, made by this tool itself with libcurl:
// the file's first block, which also tells what the library's driver cannot
// (it reports every failure as "curl cannot perform request"): the HTTP
// status, the connection error, and whether the server honours byte ranges
// at all. A server that ignores them answers a range request with the whole
// file, which the library's driver of 1.10 copies past the end of its
// buffer; such a server is refused here before the driver talks to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remote/location.h"

namespace resquery {

struct first_block {
    std::uint64_t file_size = 0;       // from Content-Range
    std::vector<unsigned char> bytes;  // bytes 0 .. min(block, file_size) - 1
};

// GETs bytes [0, block) of loc.url, signed like the driver signs when
// loc.authenticate. Returns 0 on a 206 answer of the right length; else a
// nonzero status and a one-line reason (the URL masked, no secret).
[[nodiscard]] int fetch_first_block(const remote_location& loc, std::size_t block,
                                    unsigned timeout_seconds, first_block& out,
                                    std::string& reason);

}  // namespace resquery
