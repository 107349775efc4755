// Opening the result file, local or in object storage.
//
// A name beginning with http://, https:// or s3:// is read over HTTP(S)
// through a file driver of this tool's own, which keeps the blocks it has
// fetched (remote/block_cache.h) so that a query takes few requests, and
// checks every answer (remote/first_block.h). Any other name is opened as a local file, exactly as by H5Fopen.
#pragma once

#include <cstdint>
#include <string>

#include "base/handle.h"
#include "remote/byte_range.h"
#include "remote/location.h"

namespace resquery {

// What a remote file cost: requests sent and bytes of the file received.
// Written while the file is open, so it must outlive the file's handle.
struct remote_stats {
    std::uint64_t requests = 0;     // attempts included
    std::uint64_t bytes = 0;
    std::uint64_t connections = 0;  // opened
    std::uint64_t rounds = 0;       // sets of requests sent together
};

// Status of open_result_file; any nonzero status means "Cannot open hdf5
// file NAME" for the driver, with `reason` as the line that says why.
enum : int {
    open_ok = 0,
    open_failed = 1,          // missing, unreachable, refused, not HDF5...
    open_refused_setting = 2, // a build that cannot read remote files (no libcurl)
    open_bad_name = 3,        // a malformed URL or incomplete credentials
};

// Opens `h5_file` read-only. On success returns 0 with `file` open. On
// failure returns a status above, with `shown_name` set to the name to print
// (for URLs with user:password@ masked) and `reason` to one line saying why
// (empty when the library's own diagnostics say it, as for local files).
// `stats` (may be null) counts the requests of a remote file until it is
// closed. Environment read: see README "Files in object storage".
[[nodiscard]] int open_result_file(const char* h5_file, file_handle& file, remote_stats* stats,
                                   std::string& shown_name, std::string& reason);

// The same with the environment read through `env` (for the tests).
[[nodiscard]] int open_result_file_with(const char* h5_file, env_reader env, file_handle& file,
                                        remote_stats* stats, std::string& shown_name,
                                        std::string& reason);

// Reads the n byte ranges of an open remote file into outs[0..n) (outs[i]
// holding ranges[i].size bytes), all in flight together: the pieces
// already held by the file's block cache are copied from it, overlapping
// and adjacent ranges are asked for once, and the rest goes out in one
// round of requests on the file's connections (see remote/first_block.h
// for the checks and the retries). `file` is the file's handle, or that of
// a dataset or group in it. Ranges past the end of the file read as zeros,
// as the library's reads do. Returns 0; 1 when the file is not a remote
// one (nothing read); -1 when a request failed for good, with its reason
// (the URL masked, no secret), which last_remote_failure also tells then.
[[nodiscard]] int read_remote_ranges(hid_t file, const byte_range* ranges, std::size_t n,
                                     unsigned char* const* outs, std::string& reason);

// The reason of the last request of an open remote file that failed for
// good (a read the library then reports as failed, or as a missing
// object); false when there is none or the file is local.
bool remote_failure(hid_t file, std::string& reason);

// The index of a dataset's chunks (a version 1 B-tree) is read by the
// library one node at a time, each node a round trip. After
// watch_chunk_index(file), the first node of such an index that the library
// reads through the file's block cache is noted, and chunk_index_seen
// gives it (its address and size) and ends the watch: the first node a
// lookup of a chunk reads is its index's root. Both do nothing for a local
// file; chunk_index_seen is then false.
void watch_chunk_index(hid_t file);
bool chunk_index_seen(hid_t file, std::uint64_t& address, std::size_t& size);

// Where a chunk of a remote chunked dataset is stored, as its index says.
struct chunk_place {
    bool found = false;  // false: not in the index, or the index not read
    std::uint64_t address = 0;
    std::uint32_t stored_bytes = 0;
    std::uint32_t filter_mask = 0;
};

// Looks up the chunks beginning at rows[0..n) of a one-dimensional
// dataset in its chunk index (a version 1 B-tree whose root is the node at
// `root`, `node_bytes` bytes, as every node of the index), from the root
// down, the nodes of each level fetched together in one round of requests
// (and then held by the block cache); places[i] says where the chunk of
// rows[i] is. Returns 0, or -1 when a request failed for good; a chunk the
// index does not lead to, or whose node cannot be read, is not found (the
// library's own lookup then says why).
[[nodiscard]] int look_up_chunks(hid_t file, std::uint64_t root, std::size_t node_bytes,
                                 const std::uint64_t* rows, std::size_t n, chunk_place* places);

// How many requests an open remote file keeps in flight at most (its
// connections); 0 for a local file.
std::size_t remote_connections(hid_t file);

}  // namespace resquery
