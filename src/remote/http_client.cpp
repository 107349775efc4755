// The HTTP client: the pool of libcurl connections, the signing of requests,
// and the checks, retries and reasons of every answer.
#include "remote/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#ifdef RESQUERY_HAVE_CURL
#include <curl/curl.h>
#if LIBCURL_VERSION_NUM < 0x074b00
#error "libcurl 7.75 or later is needed: its headers here have no AWS Signature Version 4"
#endif
#endif

namespace resquery {

unsigned backoff_ms(unsigned attempt, std::uint32_t draw) {
    if (attempt < 2) return 0;
    unsigned long long ceiling = 100ULL << std::min(attempt - 2, 20u);
    if (ceiling > 20000) ceiling = 20000;
    return static_cast<unsigned>(draw % (ceiling + 1));
}

unsigned connections_from_env(const char* value) {
    if (value == nullptr || *value == '\0') return default_connections;
    unsigned long v = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return default_connections;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v > most_connections) return default_connections;
    }
    return v == 0 ? default_connections : static_cast<unsigned>(v);
}

#ifdef RESQUERY_HAVE_CURL

// One transfer's handle and what it receives: its body into `out` (at most
// `limit` bytes) and its Content-Range.
struct pool_slot {
    CURL* handle = nullptr;
    bool busy = false;
    std::size_t job = 0;
    unsigned char* out = nullptr;
    std::size_t limit = 0;
    std::size_t got = 0;
    bool overflow = false;
    bool have_range = false;
    std::uint64_t first = 0, last = 0, total = 0;
    char error[CURL_ERROR_SIZE];
    // The silence the transfer may keep, and when it last received a byte
    // (of the answer's head or body); `silent` once it kept it too long.
    std::chrono::steady_clock::duration silence_limit{};
    std::chrono::steady_clock::time_point last_byte;
    bool silent = false;
};

namespace {

using steady = std::chrono::steady_clock;

// Called by libcurl about once a second, and whenever data moves, for each
// transfer: a transfer that has received no byte for its limit is ended.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    pool_slot* t = static_cast<pool_slot*>(user);
    if (t->silence_limit.count() == 0 || steady::now() - t->last_byte < t->silence_limit) return 0;
    t->silent = true;
    return 1;
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    pool_slot* t = static_cast<pool_slot*>(user);
    std::size_t n = size * count;
    t->last_byte = steady::now();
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
    pool_slot* t = static_cast<pool_slot*>(user);
    std::size_t n = size * count;
    t->last_byte = steady::now();
    std::string line(data, n);
    const char name[] = "content-range:";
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
    return n;
}

// One range asked for, through its attempts.
struct job {
    std::uint64_t offset = 0;
    std::size_t size = 0;
    unsigned char* out = nullptr;
    bool first_block = false;  // the file's size is not known yet
    unsigned attempts = 0;
    steady::time_point started, not_before;
};

enum verdict { answer_ok, answer_retry, answer_final };

const char mismatch[] = ": the server's answer to a range request does not match it";

// S3's error code in an error answer's body (<Code>SlowDown</Code>), or "".
std::string error_code(const pool_slot& s) {
    std::string body(reinterpret_cast<const char*>(s.out), s.got);
    std::size_t open = body.find("<Code>");
    if (open == std::string::npos) return std::string();
    open += 6;
    std::size_t close = body.find("</Code>", open);
    if (close == std::string::npos || close == open || close - open > 64) return std::string();
    for (std::size_t i = open; i < close; ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::string();
    }
    return body.substr(open, close - open);
}

// Server errors that pass, and 429 Too Many Requests, as the SDKs retry them.
bool retried_status(long http) {
    return http == 429 || http == 500 || http == 502 || http == 503 || http == 504;
}

std::string http_reason(const range_pool& pool, const pool_slot& s, long http) {
    std::string reason = pool.shown_url + ": the server answered HTTP " + std::to_string(http);
    std::string code = error_code(s);
    if (!code.empty()) reason += " (" + code + ")";
    return reason;
}

bool certificate_error(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CERTPROBLEM;
}

// What one attempt came to; `reason` says why when it is not answer_ok.
verdict judge(range_pool& pool, const pool_slot& s, const job& j, CURLcode code, long http,
              std::string& reason) {
    const std::string& shown_url = pool.shown_url;
    if (http == 200) {
        reason = shown_url + (j.first_block
                                  ? ": the server ignores byte-range requests (HTTP 200 to a "
                                    "range request), which remote reading needs"
                                  : ": the server ignored a byte-range request (HTTP 200)");
        return answer_final;
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && s.overflow)) {
        if (http >= 300) {
            reason = http_reason(pool, s, http);
            return retried_status(http) ? answer_retry : answer_final;
        }
        if (code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && s.silent)) {
            reason = shown_url + ": no answer for " + std::to_string(pool.timeout_seconds) +
                     " s (RESQUERY_REMOTE_TIMEOUT sets the limit)";
            return answer_retry;
        }
        reason = shown_url + ": " + curl_easy_strerror(code);
        // libcurl's own words say which check failed (the certificate's
        // issuer, its name, its dates...).
        if (s.error[0] != '\0') reason += std::string(": ") + s.error;
        if (certificate_error(code)) {
            reason += pool.ca_variable != nullptr
                          ? std::string(" (certificates trusted: those of ") + pool.ca_variable + ")"
                          : std::string(" (certificates trusted: the system's; AWS_CA_BUNDLE "
                                        "names others)");
        }
        bool broken = code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
                      code == CURLE_GOT_NOTHING || code == CURLE_PARTIAL_FILE;
        return broken ? answer_retry : answer_final;
    }
    if (http != 206) {
        reason = http_reason(pool, s, http);
        return retried_status(http) ? answer_retry : answer_final;
    }
    if (j.first_block) {
        // A file shorter than the block comes whole; a longer one as the block.
        if (s.overflow || !s.have_range || s.first != 0 || s.last < s.first ||
            s.last - s.first + 1 != s.got || s.total < s.got ||
            (s.got < j.size && s.total != s.got)) {
            reason = shown_url + mismatch;
            return answer_final;
        }
        return answer_ok;
    }
    if (s.overflow || !s.have_range || s.first != j.offset || s.last != j.offset + j.size - 1 ||
        s.total != pool.file_size || s.got != j.size) {
        reason = shown_url + mismatch;
        return answer_final;
    }
    return answer_ok;
}

// Sets options of one handle, each checked: the first that libcurl refuses
// is kept, and the caller makes no request with the handle.
struct checked_options {
    CURL* handle;
    CURLcode first = CURLE_OK;
    template <class V>
    void operator()(CURLoption option, V value) {
        CURLcode c = curl_easy_setopt(handle, option, value);
        if (first == CURLE_OK) first = c;
    }
    bool ok() const { return first == CURLE_OK; }
};

// An idle slot, made when there are fewer than the connections allowed;
// nullptr when none is left or libcurl cannot make one.
pool_slot* idle_slot(range_pool& pool) {
    for (pool_slot* s : pool.slots)
        if (!s->busy) return s;
    if (pool.slots.size() >= pool.max_connections) return nullptr;
    CURL* h = curl_easy_duphandle(static_cast<CURL*>(pool.prototype));
    if (h == nullptr) return nullptr;
    pool_slot* s = new pool_slot();
    s->handle = h;
    s->error[0] = '\0';
    checked_options set{h};
    set(CURLOPT_ERRORBUFFER, s->error);
    set(CURLOPT_WRITEDATA, static_cast<void*>(s));
    set(CURLOPT_HEADERDATA, static_cast<void*>(s));
    set(CURLOPT_PRIVATE, static_cast<void*>(s));
    set(CURLOPT_XFERINFODATA, static_cast<void*>(s));
    // A copied handle does not sign with the region and service it was given.
    if (!pool.provider.empty()) set(CURLOPT_AWS_SIGV4, pool.provider.c_str());
    if (!set.ok()) {
        curl_easy_cleanup(h);
        delete s;
        return nullptr;
    }
    pool.slots.push_back(s);
    return s;
}

bool start(range_pool& pool, pool_slot& s, std::size_t index, job& j) {
    char range[64];
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(j.offset),
                  static_cast<unsigned long long>(j.offset + j.size - 1));
    if (curl_easy_setopt(s.handle, CURLOPT_RANGE, range) != CURLE_OK) return false;
    s.job = index;
    s.out = j.out;
    s.limit = j.size;
    s.got = 0;
    s.overflow = false;
    s.have_range = false;
    s.first = s.last = s.total = 0;
    s.error[0] = '\0';
    s.silent = false;
    s.last_byte = steady::now();
    // No byte for a third of the limit ends an attempt, so that a stalled
    // connection can be asked again within it; a transfer that keeps
    // receiving goes on, however long it takes.
    if (pool.timeout_seconds > 0)
        s.silence_limit = std::chrono::seconds(std::max(1u, pool.timeout_seconds / max_attempts));
    if (j.attempts == 0) j.started = steady::now();
    if (curl_multi_add_handle(static_cast<CURLM*>(pool.multi), s.handle) != CURLM_OK) return false;
    s.busy = true;
    return true;
}

void stop_all(range_pool& pool) {
    for (pool_slot* s : pool.slots) {
        if (!s->busy) continue;
        curl_multi_remove_handle(static_cast<CURLM*>(pool.multi), s->handle);
        s->busy = false;
    }
}

std::uint32_t random_draw() {
    // One engine for each thread: threads with remote files of their own
    // draw their jitter apart.
    static thread_local std::minstd_rand engine(static_cast<std::uint32_t>(
        steady::now().time_since_epoch().count() ^ reinterpret_cast<std::uintptr_t>(&engine)));
    return static_cast<std::uint32_t>(engine());
}

// Runs the jobs to their end: success when every one is answered right, else
// remote_failed with the reason of the first that failed for good.
status run_jobs(range_pool& pool, std::vector<job>& jobs) {
    CURLM* multi = static_cast<CURLM*>(pool.multi);
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].size > 0) waiting.push_back(i);
    std::size_t remaining = waiting.size();
    if (pool.stats != nullptr && remaining > 0) pool.stats->rounds += 1;
    const auto overall = std::chrono::seconds(pool.timeout_seconds);
    while (remaining > 0) {
        steady::time_point now = steady::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            job& j = jobs[*it];
            if (j.not_before > now) {
                ++it;
                continue;
            }
            pool_slot* s = idle_slot(pool);
            if (s == nullptr) {
                if (!pool.slots.empty()) break;  // all busy: wait for one
                return failure_because(status_code::remote_failed, "Cannot start an HTTP client (libcurl)");
            }
            if (!start(pool, *s, *it, j)) {
                stop_all(pool);
                return failure_because(status_code::remote_failed, "Cannot start an HTTP client (libcurl)");
            }
            it = waiting.erase(it);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* h = message->easy_handle;
            CURLcode code = message->data.result;
            pool_slot* s = nullptr;
            curl_easy_getinfo(h, CURLINFO_PRIVATE, &s);
            long http = 0, connects = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
            curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
            curl_multi_remove_handle(multi, h);
            s->busy = false;
            if (pool.stats != nullptr) {
                pool.stats->requests += 1;
                pool.stats->bytes += s->got;
                pool.stats->connections += static_cast<std::uint64_t>(connects);
            }
            job& j = jobs[s->job];
            j.attempts += 1;
            std::string why;
            verdict v = judge(pool, *s, j, code, http, why);
            if (v == answer_ok) {
                if (j.first_block) pool.file_size = s->total;
                --remaining;
                continue;
            }
            if (v == answer_retry && j.attempts < max_attempts) {
                steady::time_point at =
                    steady::now() + std::chrono::milliseconds(backoff_ms(j.attempts + 1,
                                                                         random_draw()));
                if (pool.timeout_seconds == 0 || at < j.started + overall) {
                    j.not_before = at;
                    waiting.push_back(s->job);
                    continue;
                }
            }
            if (j.attempts > 1) why += " (" + std::to_string(j.attempts) + " attempts)";
            stop_all(pool);
            pool.last_failure = why;
            return failure_because(status_code::remote_failed, why);
        }
        if (remaining == 0) break;
        // Until a transfer moves, or the next retry is due.
        long wait_ms = 1000;
        bool any_busy = false;
        for (pool_slot* s : pool.slots) any_busy = any_busy || s->busy;
        now = steady::now();
        for (std::size_t i : waiting) {
            auto due = std::chrono::duration_cast<std::chrono::milliseconds>(jobs[i].not_before -
                                                                             now)
                           .count();
            wait_ms = std::min<long>(wait_ms, std::max<long>(0, static_cast<long>(due)));
        }
        if (any_busy || wait_ms > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms),
                                                     nullptr);
    }
    return status{};
}

}  // namespace

range_pool::range_pool(range_pool&& o) noexcept
    : multi(o.multi), prototype(o.prototype), headers(o.headers), slots(std::move(o.slots)),
      provider(std::move(o.provider)), shown_url(std::move(o.shown_url)), ca_variable(o.ca_variable),
      timeout_seconds(o.timeout_seconds), max_connections(o.max_connections),
      file_size(o.file_size), stats(o.stats), last_failure(std::move(o.last_failure)) {
    o.multi = nullptr;
    o.prototype = nullptr;
    o.headers = nullptr;
    o.slots.clear();
}

// What this one held goes to `o`, whose destructor lets it go.
range_pool& range_pool::operator=(range_pool&& o) noexcept {
    std::swap(multi, o.multi);
    std::swap(prototype, o.prototype);
    std::swap(headers, o.headers);
    std::swap(slots, o.slots);
    std::swap(provider, o.provider);
    std::swap(shown_url, o.shown_url);
    std::swap(last_failure, o.last_failure);
    ca_variable = o.ca_variable;
    timeout_seconds = o.timeout_seconds;
    max_connections = o.max_connections;
    file_size = o.file_size;
    stats = o.stats;
    return *this;
}

range_pool::~range_pool() {
    CURLM* m = static_cast<CURLM*>(multi);
    for (pool_slot* s : slots) {
        if (s->busy && m != nullptr) curl_multi_remove_handle(m, s->handle);
        curl_easy_cleanup(s->handle);
        delete s;
    }
    if (m != nullptr) curl_multi_cleanup(m);
    if (prototype != nullptr) curl_easy_cleanup(static_cast<CURL*>(prototype));
    if (headers != nullptr) curl_slist_free_all(static_cast<curl_slist*>(headers));
}

status open_range_pool(const remote_location& loc, unsigned timeout_seconds,
                       unsigned max_connections, remote_stats* stats, range_pool& pool) {
    pool = range_pool();
    pool.shown_url = loc.shown_url;
    pool.ca_variable = loc.ca_variable;
    pool.timeout_seconds = timeout_seconds;
    pool.max_connections = std::max(1u, std::min(max_connections, most_connections));
    pool.stats = stats;
    const char no_client[] = "Cannot start an HTTP client (libcurl)";
    CURLM* m = curl_multi_init();
    if (m == nullptr) {
        return failure_because(status_code::remote_failed, no_client);
    }
    pool.multi = m;
    long connections = static_cast<long>(pool.max_connections);
    // Multiplexing is a wish (a libcurl without HTTP/2 refuses it); the
    // bounds on connections are not.
    (void)curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    if (curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, connections) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
        curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, connections) != CURLM_OK) {
        return failure_because(status_code::remote_failed, no_client);
    }

    CURL* h = curl_easy_init();
    if (h == nullptr) {
        return failure_because(status_code::remote_failed, no_client);
    }
    pool.prototype = h;
    checked_options set{h};
    set(CURLOPT_URL, loc.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_HEADERFUNCTION, on_header);
    // HTTP/2 over TLS where the server offers it, and there a new transfer
    // waits for a connection being set up to see whether it can share it.
    // Plain HTTP is HTTP/1.1, one transfer a connection: waiting would only
    // let the transfers asked for together queue on the first connection. A
    // libcurl without HTTP/2 refuses these two, and speaks HTTP/1.1: nothing
    // lost.
    (void)curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (loc.url.compare(0, 8, "https://") == 0) (void)curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    if (timeout_seconds > 0) {
        // A connection not made in a third of the limit ends an attempt; so
        // does a transfer that receives no byte for as long (on_progress).
        long attempt = std::max(1L, static_cast<long>(timeout_seconds / max_attempts));
        set(CURLOPT_CONNECTTIMEOUT, attempt);
        set(CURLOPT_XFERINFOFUNCTION, on_progress);
        set(CURLOPT_NOPROGRESS, 0L);
    }
    // The certificates named replace the system's store, file and directory
    // both: the one not named is cleared, not left at libcurl's default.
    if (!loc.ca_file.empty()) {
        set(CURLOPT_CAINFO, loc.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!loc.ca_dir.empty()) {
        set(CURLOPT_CAPATH, loc.ca_dir.c_str());
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    }
    if (loc.authenticate) {
        pool.provider = "aws:amz:" + loc.region + ":s3";
        set(CURLOPT_AWS_SIGV4, pool.provider.c_str());
        // Apart, so that a ':' in the key id is the key id's; libcurl keeps
        // copies of both.
        set(CURLOPT_USERNAME, loc.key_id.c_str());
        set(CURLOPT_PASSWORD, loc.secret.c_str());
        // S3 refuses a signed request without the hash of its body, signed:
        // libcurl signs the header given and uses its value as the hash.
        curl_slist* list = curl_slist_append(
            nullptr,
            "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        if (list == nullptr) {
            return failure_because(status_code::remote_failed, no_client);
        }
        pool.headers = list;
        if (!loc.token.empty()) {
            std::string header = "x-amz-security-token: " + loc.token;
            curl_slist* longer = curl_slist_append(list, header.c_str());
            std::memset(&header[0], 0, header.size());
            if (longer == nullptr) {
                return failure_because(status_code::remote_failed, no_client);
            }
        }
        set(CURLOPT_HTTPHEADER, list);
    }
    if (!set.ok()) {
        return failure_because(status_code::remote_failed,
                               std::string("Cannot set up the requests to ") + loc.shown_url +
                                   ": " + curl_easy_strerror(set.first));
    }
    return status{};
}

status fetch_first_block(range_pool& pool, std::size_t block, first_block& out) {
    out = first_block{};
    out.bytes.resize(block);
    std::vector<job> jobs(1);
    jobs[0].offset = 0;
    jobs[0].size = block;
    jobs[0].out = out.bytes.data();
    jobs[0].first_block = true;
    status result = run_jobs(pool, jobs);
    std::size_t got = 0;
    for (pool_slot* s : pool.slots)
        if (s->out == out.bytes.data()) got = s->got;
    out.bytes.resize(result.ok() ? got : 0);
    if (!result.ok()) return result;
    out.file_size = pool.file_size;
    return status{};
}

status fetch_ranges(range_pool& pool, const byte_range* ranges, std::size_t n,
                    unsigned char* const* outs) {
    std::vector<job> jobs(n);
    for (std::size_t i = 0; i < n; ++i) {
        jobs[i].offset = ranges[i].offset;
        jobs[i].size = ranges[i].size;
        jobs[i].out = outs[i];
    }
    return run_jobs(pool, jobs);
}

status fetch_range(range_pool& pool, std::uint64_t offset, std::size_t n, unsigned char* out) {
    byte_range range;
    range.offset = offset;
    range.size = n;
    return fetch_ranges(pool, &range, 1, &out);
}

#else

struct pool_slot {};

range_pool::range_pool(range_pool&&) noexcept {}
range_pool& range_pool::operator=(range_pool&&) noexcept { return *this; }
range_pool::~range_pool() {}

namespace {
const char no_curl[] = "This build has no HTTP client (built without libcurl)";
}

status open_range_pool(const remote_location&, unsigned, unsigned, remote_stats*, range_pool&) {
    return failure_because(status_code::remote_not_built, no_curl);
}

status fetch_first_block(range_pool&, std::size_t, first_block&) {
    return failure_because(status_code::remote_not_built, no_curl);
}

status fetch_ranges(range_pool&, const byte_range*, std::size_t, unsigned char* const*) {
    return failure_because(status_code::remote_not_built, no_curl);
}

status fetch_range(range_pool&, std::uint64_t, std::size_t, unsigned char*) {
    return failure_because(status_code::remote_not_built, no_curl);
}

#endif

}  // namespace resquery
