// A file driver of this tool's own for files read over HTTP(S): it serves
// the library's reads from aligned blocks it keeps in the open file's cache
// (cache/block_cache.h, remote_file_cache) and sends the requests for the
// rest itself (remote/http_client.h), each answer checked.
//
// The library reads metadata in many small pieces (8, 16, 80, 512 bytes...);
// a driver that sent a request for each would take dozens. Here a small metadata
// read fetches the aligned block_size block(s) around it once, and every
// later read inside them costs nothing; the file's first block comes with
// the open (remote/http_client.h). Raw data reads and reads of a block or
// more go to the server in one request, for the part not already held, and
// are not kept. Reads of several pieces at once (the runs of missing blocks
// around a metadata read, the pieces of a set of ranges) are in flight
// together. Every request is counted in the pool's remote_stats.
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

struct range_pool;

// What the driver needs to open the file; the fapl holds a pointer to it,
// so it must live until H5Fopen returns.
struct remote_driver_config {
    range_pool* pool = nullptr;                         // taken over by the open
    std::vector<unsigned char>* first_bytes = nullptr;  // taken over by the open
    std::uint64_t file_size = 0;
    // The reason of a request that failed for good while the library opens
    // the file; the open clears the driver's pointer to it when done.
    std::string open_failure;
};

// Tells the driver of `file` that its configuration is gone.
void remote_driver_opened(hid_t file);

// Sets `fapl` to this driver. Fails with remote_not_built and its
// reason when it cannot be set up (a build without libcurl).
[[nodiscard]] status set_remote_driver_fapl(hid_t fapl, remote_driver_config* config);

// read_remote_ranges, take_remote_failure, remote_failures, remote_file_size
// and remote_connections (remote/remote.h) are this driver's: they read its
// state of the open file.

}  // namespace resquery
