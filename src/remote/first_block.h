// The HTTP requests to a remote file, made by this tool itself with libcurl:
// byte ranges of the file, signed for S3 when credentials are given, every
// answer checked before a byte of it is used. The first request, for the
// file's first block, also tells the file's size, the HTTP status, the
// connection error, and whether the server honours byte ranges at all.
//
// Every later answer must be a 206 for exactly the range asked, of the size
// the first answer gave: a server that starts ignoring ranges (a 200 with
// the whole file), sends fewer bytes than the range, or a different file, is
// a failed read, never a short or shifted buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "remote/location.h"

namespace resquery {

struct first_block {
    std::uint64_t file_size = 0;       // from Content-Range
    std::vector<unsigned char> bytes;  // bytes 0 .. min(block, file_size) - 1
};

// A connection to one remote file, kept open between requests; move-only.
struct range_client {
    void* handle = nullptr;   // the libcurl easy handle
    void* headers = nullptr;  // its extra request headers (a curl_slist)
    std::string shown_url;    // for the reasons: the URL, masked
    unsigned timeout_seconds = 0;

    range_client() = default;
    range_client(const range_client&) = delete;
    range_client& operator=(const range_client&) = delete;
    range_client(range_client&& o) noexcept;
    range_client& operator=(range_client&& o) noexcept;
    ~range_client();
};

// Sets `client` up for requests to loc (libcurl keeps its own copies of the
// address and the credentials). Returns 0, or -1 with a reason.
[[nodiscard]] int open_range_client(const remote_location& loc, unsigned timeout_seconds,
                                    range_client& client, std::string& reason);

// GETs bytes [offset, offset + n) of a file of `file_size` bytes (the range
// within it) into `out`. Returns 0 when the answer is a 206 of exactly that
// range and size; else -1 and a one-line reason (the URL masked, no secret).
[[nodiscard]] int fetch_range(range_client& client, std::uint64_t offset, std::size_t n,
                              std::uint64_t file_size, unsigned char* out, std::string& reason);

// GETs bytes [0, block) of loc.url. Returns 0 on a 206 answer of the right
// length; else a nonzero status and a one-line reason (the URL masked, no
// secret).
[[nodiscard]] int fetch_first_block(const remote_location& loc, std::size_t block,
                                    unsigned timeout_seconds, first_block& out,
                                    std::string& reason);

}  // namespace resquery
