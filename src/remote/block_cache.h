// A file driver of this tool's own for files read over HTTP(S): it serves
// the library's reads from aligned blocks it keeps in memory and sends the
// requests for the rest itself (remote/first_block.h), each answer checked.
//
// The library reads metadata in many small pieces (8, 16, 80, 512 bytes...);
// a driver that sent a request for each would take dozens. Here a small metadata
// read fetches the aligned block_size block(s) around it once, and every
// later read inside them costs nothing; the file's first block comes with
// the open (remote/first_block.h). Raw data reads and reads of a block or
// more go to the server in one request, for the part not already held, and
// are not kept. Every request is counted in the remote_stats given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <hdf5.h>

#include "remote/location.h"
#include "remote/remote.h"

namespace resquery {

constexpr std::size_t block_size = 64 * 1024;

// What the driver needs to open the file; the fapl holds a pointer to it,
// so it must live until H5Fopen returns.
struct block_cache_config {
    const remote_location* location = nullptr;
    std::vector<unsigned char>* first_bytes = nullptr;  // taken over by the open
    std::uint64_t file_size = 0;
    unsigned timeout_seconds = 0;                       // of each request; 0: none
    remote_stats* stats = nullptr;                      // may be null
};

// Sets `fapl` to the block cache driver. Returns 0, or -1 with a reason when
// it cannot be set up (a build without libcurl).
[[nodiscard]] int set_block_cache_fapl(hid_t fapl, block_cache_config* config,
                                       std::string& reason);

}  // namespace resquery
