// The remote layer's interface: opening the result file, local or in object
// storage, and reading byte ranges of an open remote file.
//
// A name beginning with http://, https:// or s3:// is read over HTTP(S)
// through a file driver of this tool's own, which keeps the blocks it has
// fetched (remote/file_driver.h) so that a query takes few requests, and
// through an HTTP client that checks every answer (remote/http_client.h).
// Any other name is opened as a local file, exactly as by H5Fopen.
//
// The opening is in remote/open.cpp; the calls on an open remote file
// (read_remote_ranges and those after it) read the driver's state of the
// file, and are in remote/file_driver.cpp. Below the programs, which open
// their files here, only the byte source (file_access/byte_source.h) calls
// into this layer.
#pragma once

#include <cstdint>
#include <string>

#include "base/handle.h"
#include "base/status.h"
#include "cache/block_cache.h"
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

// The opening (remote/open.cpp).

// Opens `h5_file` read-only. On success `file` is open. Any failure means
// "Cannot open hdf5 file NAME" for the driver, with `path` the name to print
// (for URLs with user:password@ masked) and `detail` one line saying why
// (empty when the library's own diagnostics say it, as for local files):
// cannot_open (missing, unreachable, refused, not HDF5...),
// remote_not_built (a build or settings that cannot read remote files: no
// libcurl, a setting out of range), or resolve_location's bad_url,
// bad_credentials, bad_variable (a malformed URL, incomplete credentials).
// `stats` (may be null) counts the requests of a remote file until it is
// closed. Environment read: see README "Files in object storage".
[[nodiscard]] status open_result_file(const char* h5_file, file_handle& file,
                                      remote_stats* stats);

// The same with the environment read through `env` (for the tests).
[[nodiscard]] status open_result_file_with(const char* h5_file, env_reader env,
                                           file_handle& file, remote_stats* stats);

// The calls on an open remote file (remote/file_driver.cpp).

// Reads the n byte ranges of an open remote file into outs[0..n) (outs[i]
// holding ranges[i].size bytes), all in flight together: the pieces
// already held by the file's cache are copied from it, overlapping
// and adjacent ranges are asked for once, and the rest goes out in one
// round of requests on the file's connections (see remote/http_client.h
// for the checks and the retries). `file` is the file's handle, or that of
// a dataset or group in it. Ranges past the end of the file read as zeros,
// as the library's reads do (the callers that read what an index claims
// check their ranges against remote_file_size first). Fails with
// library_failed (no path): with the reason of a request that failed for
// good (the URL masked, no secret) as its remote_reason, or with none when
// the file is not a remote one (nothing read).
// With `keep`, the bytes fetched are held afterwards, so that the library's
// own reads of them later (the nodes of an index it walks) cost no request.
[[nodiscard]] status read_remote_ranges(hid_t file, const byte_range* ranges, std::size_t n,
                                        unsigned char* const* outs, bool keep = false);

// Fetches the blocks of an open remote file that hold the n byte ranges,
// those its cache does not hold, all in one round of requests, and keeps them
// in the cache (as far as its budget goes), so that reading the ranges
// afterwards costs no request. Fails as read_remote_ranges does.
[[nodiscard]] status keep_remote_blocks(hid_t file, const byte_range* ranges, std::size_t n);

// The reason of the last request of an open remote file that failed for
// good inside a read of the library's own (which the library then reports
// as a failed read, or as a missing object), given once: taken, it is
// forgotten. False when there is none or the file is local.
bool take_remote_failure(hid_t file, std::string& reason);

// How many requests to an open remote file have failed for good since it
// was opened, whoever made them, with the reason of the last in `latest`;
// 0 for a local file. For a program whose report would otherwise make of a
// failed read a dataset that is not there.
std::uint64_t remote_failures(hid_t file, std::string& latest);

// The size of an open remote file, as its first answer gave it; false for a
// local file.
bool remote_file_size(hid_t file, std::uint64_t& size);

// The cache of an open remote file (cache/block_cache.h), where its driver
// keeps the blocks it fetched and the readers of the file keep theirs, under
// one budget (remote_cache_bytes unless set); nullptr for a local file. It
// lives as long as the file is open, that is while any handle of the file
// or of an object in it is: a reader that holds a dataset of the file may
// keep the pointer as long as it holds the dataset.
block_cache* remote_file_cache(hid_t file);

// How many requests an open remote file keeps in flight at most (its
// connections); 0 for a local file.
std::size_t remote_connections(hid_t file);

}  // namespace resquery
