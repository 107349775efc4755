#include "remote/first_block.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef RESQUERY_HAVE_CURL
#include <curl/curl.h>
#endif

namespace resquery {

#ifdef RESQUERY_HAVE_CURL

namespace {

struct transfer {
    std::vector<unsigned char>* bytes;
    std::size_t limit;
    bool overflow = false;
    bool have_range = false;
    std::uint64_t first = 0, last = 0, total = 0;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    transfer* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    if (t->bytes->size() + n > t->limit) {
        t->overflow = true;
        return 0;  // ends the transfer
    }
    t->bytes->insert(t->bytes->end(), data, data + n);
    return n;
}

// Content-Range: bytes FIRST-LAST/TOTAL
extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
    transfer* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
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

struct curl_owner {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~curl_owner() {
        if (handle != nullptr) curl_easy_cleanup(handle);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

}  // namespace

int fetch_first_block(const remote_location& loc, std::size_t block, unsigned timeout_seconds,
                      first_block& out, std::string& reason) {
    out = first_block{};
    curl_owner curl;
    if (curl.handle == nullptr) {
        reason = "Cannot start an HTTP client (libcurl)";
        return -1;
    }
    transfer t;
    t.bytes = &out.bytes;
    t.limit = block;
    char range[64];
    std::snprintf(range, sizeof range, "0-%zu", block - 1);
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_URL, loc.url.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, range);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (timeout_seconds > 0) {
        // No byte for this long ends the request, as the watchdog would.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_seconds));
    }
    std::string user_password;
    std::string provider;
    if (loc.authenticate) {
        provider = "aws:amz:" + loc.region + ":s3";
        user_password = loc.key_id + ":" + loc.secret;
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, provider.c_str());
        curl_easy_setopt(h, CURLOPT_USERPWD, user_password.c_str());
        if (!loc.token.empty()) {
            std::string header = "x-amz-security-token: " + loc.token;
            curl.headers = curl_slist_append(curl.headers, header.c_str());
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
        }
    }
    CURLcode code = curl_easy_perform(h);
    long http = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
    // The key pair is in memory only as long as the request.
    if (!user_password.empty()) std::memset(&user_password[0], 0, user_password.size());

    if (http == 200) {
        reason = loc.shown_url + ": the server ignores byte-range requests (HTTP 200 to a range "
                                 "request), which the S3 driver needs";
        return -1;
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.overflow)) {
        if (http >= 300) {
            reason = loc.shown_url + ": the server answered HTTP " + std::to_string(http);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            reason = loc.shown_url + ": no answer for " + std::to_string(timeout_seconds) +
                     " s (RESQUERY_REMOTE_TIMEOUT sets the limit)";
        } else {
            reason = loc.shown_url + ": " + curl_easy_strerror(code);
        }
        return -1;
    }
    if (http != 206) {
        reason = loc.shown_url + ": the server answered HTTP " + std::to_string(http);
        return -1;
    }
    if (t.overflow || !t.have_range || t.first != 0 || t.last < t.first ||
        t.last - t.first + 1 != out.bytes.size() || t.total < out.bytes.size()) {
        reason = loc.shown_url + ": the server's answer to a range request does not match it";
        return -1;
    }
    out.file_size = t.total;
    return 0;
}

#else

int fetch_first_block(const remote_location&, std::size_t, unsigned, first_block&,
                      std::string& reason) {
    reason = "This build has no HTTP client (built without libcurl)";
    return -1;
}

#endif

}  // namespace resquery
