// The HTTP client: the requests to a remote file, made by this tool itself
// with libcurl: byte ranges of the file, signed for S3 when credentials are
// given, every answer checked before a byte of it is used. The first
// request, for the file's first block, also tells the file's size, the HTTP
// status, the connection error, and whether the server honours byte ranges
// at all.
//
// Every later answer must be a 206 for exactly the range asked, of the size
// the first answer gave: a server that starts ignoring ranges (a 200 with
// the whole file), sends fewer bytes than the range, or a different file, is
// a failed read, never a short or shifted buffer.
//
// Requests go through a pool: the ranges asked for together are in flight
// together (libcurl's multi interface), on at most `max_connections`
// connections, multiplexed on one when the server speaks HTTP/2; requests
// made one after the other reuse one connection. Each request is sent with
// x-amz-content-sha256 (the hash of the empty body) and, with credentials,
// signed with AWS Signature Version 4. A request that meets a 500, 502, 503
// or 504, a connection reset or closed without an answer, or no byte for a
// while is asked again, at most `max_attempts` times in all, after an
// exponential back-off with full jitter, all within the time-out; other
// answers (4xx above all) are final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "remote/byte_range.h"
#include "remote/location.h"
#include "remote/remote.h"

namespace resquery {

constexpr unsigned max_attempts = 3;
constexpr unsigned default_connections = 128;
constexpr unsigned most_connections = 128;

// Back-off before attempt `attempt` (2, 3...): a uniformly drawn number of
// milliseconds in [0, min(20 s, 100 ms * 2^(attempt - 2))] from `draw`, any
// 32 random bits.
unsigned backoff_ms(unsigned attempt, std::uint32_t draw);

// Connections from RESQUERY_REMOTE_CONNECTIONS (1 to 128), else 128: the
// searches of many domains put hundreds of requests in flight together.
unsigned connections_from_env(const char* value);

struct first_block {
    std::uint64_t file_size = 0;       // from Content-Range
    std::vector<unsigned char> bytes;  // bytes 0 .. min(block, file_size) - 1
};

struct pool_slot;

// The requests to one remote file; move-only, closes its connections.
struct range_pool {
    void* multi = nullptr;      // the libcurl multi handle
    void* prototype = nullptr;  // an easy handle set up for the file, copied for each slot
    void* headers = nullptr;    // the extra request headers (a curl_slist)
    std::vector<pool_slot*> slots;
    std::string provider;       // the signature's "aws:amz:REGION:s3", or empty
    std::string shown_url;      // for the reasons: the URL, masked
    const char* ca_variable = nullptr;
    unsigned timeout_seconds = 0;    // 0: none
    unsigned max_connections = default_connections;
    std::uint64_t file_size = 0;     // from the first block
    remote_stats* stats = nullptr;   // may be null
    std::string last_failure;        // the reason of the last request failed for good

    range_pool() = default;
    range_pool(const range_pool&) = delete;
    range_pool& operator=(const range_pool&) = delete;
    range_pool(range_pool&& o) noexcept;
    range_pool& operator=(range_pool&& o) noexcept;
    ~range_pool();
};

// Each call below succeeds, or fails with remote_failed (remote_not_built in
// a build without libcurl) and a one-line reason in `detail` (the URL
// masked, no secret).

// Sets `pool` up for requests to loc (libcurl keeps its own copies of the
// address and the credentials), counting them in `stats` (may be null).
[[nodiscard]] status open_range_pool(const remote_location& loc, unsigned timeout_seconds,
                                     unsigned max_connections, remote_stats* stats,
                                     range_pool& pool);

// GETs bytes [0, block) of the file. Succeeds on a 206 answer of the right
// length, with pool.file_size set.
[[nodiscard]] status fetch_first_block(range_pool& pool, std::size_t block, first_block& out);

// GETs the n ranges (each within the file) into outs[0..n), all in flight
// together. Succeeds when every answer is a 206 of exactly its range and of
// the file's size; else fails with the reason of a request that failed for
// good (also kept in pool.last_failure), the other transfers ended. What
// the outputs of a failed call hold is unspecified.
[[nodiscard]] status fetch_ranges(range_pool& pool, const byte_range* ranges, std::size_t n,
                                  unsigned char* const* outs);

// One range: fetch_ranges with n = 1.
[[nodiscard]] status fetch_range(range_pool& pool, std::uint64_t offset, std::size_t n,
                                 unsigned char* out);

}  // namespace resquery
