/*
 * Fetches byte ranges of a remote file over HTTP with libcurl, one blocking request at a time, and
 * accepts an answer only when its status, Content-Range and body length all agree with what was
 * asked. A client is opened once and can then serve many ranges. Each request fills a fresh
 * transfer record through the two callbacks, which the fetching function then checks. Failures
 * come back as -1 with a reason. Without libcurl, opening and fetching just fail with a reason.
 */
#include "remote/first_block.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef RESQUERY_HAVE_CURL
#include <curl/curl.h>
#endif

namespace resquery {

#ifdef RESQUERY_HAVE_CURL

namespace {

// One answer: its body into `out` (at most `limit` bytes) and its
// Content-Range.
struct transfer {
    unsigned char* out = nullptr;
    // The caller's buffer must have room for this many bytes; on_body writes no further.
    std::size_t limit = 0;
    std::size_t got = 0;
    bool overflow = false;
    // Stays false unless all three numbers were read, so a total given as * counts as no range.
    bool have_range = false;
    // Both ends are inclusive, as in the header: 0-99/1000 is 100 bytes of 1000.
    std::uint64_t first = 0, last = 0, total = 0;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    transfer* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    // The subtraction cannot wrap, since got never passes limit. Comparing with the room left
    // refuses a piece before any of it is copied.
    if (n > t->limit - t->got) {
        t->overflow = true;
        return 0;  // ends the transfer
    }
    std::memcpy(t->out + t->got, data, n);
    t->got += n;
    return n;
}

// Content-Range: bytes FIRST-LAST/TOTAL
extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
    // libcurl hands over one header line per call, without a terminating zero, so the line is
    // copied to a string before sscanf reads it.
    transfer* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    const char name[] = "content-range:";
    // The name is 14 characters without its zero; a longer line makes every line[i] below valid.
    // Header names ignore case, hence the lowering of each letter.
    if (line.size() > sizeof name - 1) {
        bool match = true;
        for (std::size_t i = 0; i + 1 < sizeof name; ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) {
                match = false;
                break;
            }
        }
        if (match) {
            unsigned long long a = 0, b = 0, total = 0;
            if (std::sscanf(line.c_str() + sizeof name - 1, " bytes %llu-%llu/%llu", &a, &b,
                            &total) == 3) {
                t->have_range = true;
                t->first = a;
                t->last = b;
                t->total = total;
            }
        }
    }
    // Every line counts as consumed, matching or not; any other count would make libcurl end the
    // transfer.
    return n;
}

// One GET of bytes [offset, offset + n) into t.out; the HTTP status in `http`.
CURLcode get_range(range_client& client, std::uint64_t offset, std::size_t n, transfer& t,
                   long& http) {
    // HTTP ranges include their last byte: offset 65536 with n 65536 asks for "65536-131071". n
    // must be at least 1, or the end would fall before the start. The data pointers are set anew
    // for each request because the handle outlives the transfer it last pointed at.
    CURL* h = static_cast<CURL*>(client.handle);
    char range[64];
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(offset + n - 1));
    curl_easy_setopt(h, CURLOPT_RANGE, range);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    CURLcode code = curl_easy_perform(h);
    // Stays 0 when no answer came, which partial_answer then reports by libcurl's error.
    http = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
    return code;
}

// Whether the request ended with a 206 answer; otherwise false with the
// reason. `ignored` says what a 200 (the whole file: the range ignored)
// means for this request.
bool partial_answer(const range_client& client, CURLcode code, const transfer& t, long http,
                    const char* ignored, std::string& reason) {
    const std::string& shown_url = client.shown_url;
    // Tested before the curl code: a whole file sent into a small buffer also ends in a write
    // error, and the ignored range is the more useful reason.
    if (http == 200) {
        reason = shown_url + ignored;
        return false;
    }
    // A write error caused by on_body's own refusal passes here, so that the status is judged
    // below and the caller reports the overflow as a mismatch.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.overflow)) {
        if (http >= 300) {
            reason = shown_url + ": the server answered HTTP " + std::to_string(http);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            reason = shown_url + ": no answer for " + std::to_string(client.timeout_seconds) +
                     " s (RESQUERY_REMOTE_TIMEOUT sets the limit)";
        } else {
            reason = shown_url + ": " + curl_easy_strerror(code);
        }
        return false;
    }
    if (http != 206) {
        reason = shown_url + ": the server answered HTTP " + std::to_string(http);
        return false;
    }
    return true;
}

const char mismatch[] = ": the server's answer to a range request does not match it";

}  // namespace

range_client::range_client(range_client&& o) noexcept
    : handle(o.handle), headers(o.headers), shown_url(std::move(o.shown_url)),
      timeout_seconds(o.timeout_seconds) {
    // Leaves the source with nothing to free, so the handle and the list have one owner.
    o.handle = nullptr;
    o.headers = nullptr;
}

// What this one held goes to `o`, whose destructor lets it go.
range_client& range_client::operator=(range_client&& o) noexcept {
    std::swap(handle, o.handle);
    std::swap(headers, o.headers);
    std::swap(shown_url, o.shown_url);
    timeout_seconds = o.timeout_seconds;
    return *this;
}

range_client::~range_client() {
    // The handle goes first: libcurl does not copy the header list, which must outlive the
    // handle's use of it.
    if (handle != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle));
    if (headers != nullptr) curl_slist_free_all(static_cast<curl_slist*>(headers));
}

int open_range_client(const remote_location& loc, unsigned timeout_seconds, range_client& client,
                      std::string& reason) {
    // Lets go of whatever the client held before.
    client = range_client();
    client.shown_url = loc.shown_url;
    client.timeout_seconds = timeout_seconds;
    CURL* h = curl_easy_init();
    if (h == nullptr) {
        reason = "Cannot start an HTTP client (libcurl)";
        return -1;
    }
    // Owned by the client from here on, so a failing return below leaks nothing.
    client.handle = h;
    curl_easy_setopt(h, CURLOPT_URL, loc.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    if (timeout_seconds > 0) {
        // No byte for this long ends the request, as the watchdog would.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
        // Less than 1 byte a second over the whole period ends the request; a long transfer that
        // keeps moving is not cut off. A timeout of 0 leaves libcurl's defaults.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
    }
    if (loc.authenticate) {
        std::string provider = "aws:amz:" + loc.region + ":s3";
        std::string user_password = loc.key_id + ":" + loc.secret;
        // libcurl keeps copies of both; this one is wiped.
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, provider.c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, user_password.c_str());
        std::memset(&user_password[0], 0, user_password.size());
        if (!loc.token.empty()) {
            std::string header = "x-amz-security-token: " + loc.token;
            curl_slist* list = curl_slist_append(nullptr, header.c_str());
            // The list has its own copy of the header by now, so wiping this one does not alter
            // what is sent.
            std::memset(&header[0], 0, header.size());
            if (list == nullptr) {
                reason = "Cannot start an HTTP client (libcurl)";
                return -1;
            }
            client.headers = list;
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        }
    }
    return 0;
}

int fetch_range(range_client& client, std::uint64_t offset, std::size_t n, std::uint64_t file_size,
                unsigned char* out, std::string& reason) {
    if (n == 0) return 0;
    transfer t;
    t.out = out;
    t.limit = n;
    long http = 0;
    CURLcode code = get_range(client, offset, n, t, http);
    if (!partial_answer(client, code, t, http,
                        ": the server ignored a byte-range request (HTTP 200)", reason))
        return -1;
    // The range must lie within the file, as an answer cut at its end fails here. Comparing the
    // total with file_size also catches a file whose size changed since it was opened. On failure,
    // out may already be partly written.
    if (t.overflow || !t.have_range || t.first != offset || t.last != offset + n - 1 ||
        t.total != file_size || t.got != n) {
        reason = client.shown_url + mismatch;
        return -1;
    }
    return 0;
}

int fetch_first_block(const remote_location& loc, std::size_t block, unsigned timeout_seconds,
                      first_block& out, std::string& reason) {
    out = first_block{};
    range_client client;
    if (open_range_client(loc, timeout_seconds, client, reason) != 0) return -1;
    out.bytes.resize(block);
    transfer t;
    t.out = out.bytes.data();
    t.limit = block;
    long http = 0;
    CURLcode code = get_range(client, 0, block, t, http);
    // Cut to what arrived, so the checks below can use the vector's size as the body's length.
    out.bytes.resize(t.got);
    if (!partial_answer(client, code, t, http,
                        ": the server ignores byte-range requests (HTTP 200 to a range request), "
                        "which remote reading needs",
                        reason))
        return -1;
    // A file shorter than the block comes whole; a longer one as the block.
    if (t.overflow || !t.have_range || t.first != 0 || t.last < t.first ||
        t.last - t.first + 1 != out.bytes.size() || t.total < out.bytes.size() ||
        (out.bytes.size() < block && t.total != out.bytes.size())) {
        // With a block of 65536, a file of 1000 bytes must answer 0-999/1000 with 1000 bytes. The
        // same 1000 bytes with a total of 5000 are refused, as a body shorter than the block must
        // be the whole file.
        reason = loc.shown_url + mismatch;
        return -1;
    }
    out.file_size = t.total;
    return 0;
}

#else

// No client is ever opened in this build, so there is no handle or list to move or free.
range_client::range_client(range_client&&) noexcept {}
range_client& range_client::operator=(range_client&&) noexcept { return *this; }
range_client::~range_client() {}

int open_range_client(const remote_location&, unsigned, range_client&, std::string& reason) {
    reason = "This build has no HTTP client (built without libcurl)";
    return -1;
}

int fetch_range(range_client&, std::uint64_t, std::size_t, std::uint64_t, unsigned char*,
                std::string& reason) {
    reason = "This build has no HTTP client (built without libcurl)";
    return -1;
}

int fetch_first_block(const remote_location&, std::size_t, unsigned, first_block&,
                      std::string& reason) {
    reason = "This build has no HTTP client (built without libcurl)";
    return -1;
}

#endif

}  // namespace resquery
