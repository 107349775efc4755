// Where a file's bytes come from, below the readers: a local file read with
// pread, a remote file read in ranges, or bytes in memory; one call reads many
// ranges. The only way from file_access/ into the remote layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <hdf5.h>

#include "base/status.h"
#include "cache/block_cache.h"
#include "remote/byte_range.h"

namespace resquery {

// A file as a source of bytes: the descriptor of the library's POSIX driver
// (not owned), an object of a remote file, or bytes in memory (the fuzz
// target, the tests); none of them when the file is read by another driver
// (core, family...). `size` is the file's: nothing at or past it is read.
struct byte_source {
    int fd = -1;
    hid_t remote = -1;
    const unsigned char* memory = nullptr;
    std::uint64_t size = 0;
};

// The file of `object` as a byte source; false for a driver that gives no
// bytes but through the library's reads (the source is then empty).
bool byte_source_of(hid_t object, byte_source& bytes);

// Whether a read of the source is a round trip to a server: the reads are
// then few and large, and the rows a round of searches needs are asked for
// together.
inline bool is_remote(const byte_source& bytes) { return bytes.remote >= 0; }

// Whether `range` lies within the file.
inline bool holds(const byte_source& bytes, const byte_range& range) {
    return range.offset <= bytes.size && range.size <= bytes.size - range.offset;
}

// Reads the n ranges into outs[i] (room for ranges[i].size bytes each), in
// one call: remotely all in flight together, the pieces the remote layer
// holds copied, and with `keep` what was fetched held there afterwards (for
// the library's own reads of the same bytes). Fails with library_failed
// (no path) when a range does not lie within the file, when the source is
// empty, or when a read failed: for a remote file with what the server or
// the network did as its remote_reason.
[[nodiscard]] status read_byte_ranges(const byte_source& bytes, const byte_range* ranges,
                                      std::size_t n, unsigned char* const* outs,
                                      bool keep = false);

// Remotely, the blocks that hold the n ranges fetched in one round and kept
// by the remote layer, so that reading the ranges afterwards costs no
// request; nothing for any other source.
[[nodiscard]] status keep_byte_ranges(const byte_source& bytes, const byte_range* ranges,
                                      std::size_t n);

// How many ranges of a remote source are in flight together at most (its
// connections); 0 for any other.
std::size_t ranges_in_flight(const byte_source& bytes);

// The cache of the open remote file of `object`, where the remote layer
// keeps the blocks it fetched, for the readers over the file to keep theirs
// in under the same budget (remote/remote.h); nullptr for a local file.
block_cache* remote_cache_of(hid_t object);

// A request to the remote file of `object` that failed for good inside one
// of the library's reads is given to the status that read led to, as its
// remote_reason (the program's message then says what the server did);
// with `even_if_ok` also to a status that says success (whose code stays
// ok). Once given, the failure is forgotten. Nothing for a local file.
status& note_remote_failure(hid_t object, status& s, bool even_if_ok = false);

// How many requests to the remote file of `object` have failed for good
// since it was opened, whoever made them, with the reason of the last in
// `latest`; 0 for a local file.
std::uint64_t failed_requests(hid_t object, std::string& latest);

// Reads `bytes` bytes at `offset` of `fd`, again after an interruption;
// false on an error or a short read (a truncated file).
bool read_exactly(int fd, void* buffer, std::uint64_t bytes, std::uint64_t offset);

}  // namespace resquery
