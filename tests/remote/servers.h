// Servers the remote tests start themselves, all on 127.0.0.1 with a free
// port, each stopped when its owner goes out of scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace remote_testing {

// A free TCP port on 127.0.0.1 (bound once and released).
int free_port();

// Whether a server answers on 127.0.0.1:port.
bool port_answers(int port);

// nginx serving the files of `root`, with a configuration written into a
// directory of its own (pid file, logs and temporary paths in it), in the
// foreground as a single process of the current user. Two servers: `port`
// honours byte ranges (and sends what is under /slow/ at 150 KB/s a
// connection, as the files of `root`), `no_range_port` ignores them
// (max_ranges 0). Every
// request is logged, one line each, as
//   METHOD|URI|STATUS|BODY_BYTES|RANGE|HOST_HEADER|AUTHORIZATION|X_AMZ_DATE|X_AMZ_CONTENT_SHA256|
//   CONNECTION (nginx's serial number of the connection)
struct nginx_server {
    std::string dir;
    std::string root;
    int port = -1;
    int no_range_port = -1;
    pid_t pid = -1;
    std::string problem;  // why it did not start

    // Starts it; false (with `problem`) when nginx is not installed or does
    // not come up.
    bool start(const std::string& work_dir, const std::string& root_dir);
    void stop();
    ~nginx_server() { stop(); }

    std::string url(const std::string& file) const;
    std::string no_range_url(const std::string& file) const;

    // The logged requests so far, every one answered before the call
    // included, and a fresh log. nginx logs a request after its answer:
    // settle() waits until every request answered so far is in the log.
    std::vector<std::vector<std::string>> requests() const;
    void clear_log() const;
    void settle() const;
};

// The S3 stand-in (s3_standin.py, run by Debian's /usr/bin/python3 with
// botocore) serving the buckets under `root` on 127.0.0.1, checking every
// signature as S3 does when `key_id` is set. Every request is logged, one
// line each, as METHOD|TARGET|STATUS|BODY_BYTES|RANGE|CONNECTION|ERROR_CODE.
struct s3_standin {
    // What it requires and how it misbehaves; set before start().
    std::string key_id, secret, token, region = "us-east-1";
    int slow_down = 0;    // the first N requests: 503 SlowDown (429 with too_many_requests)
    bool too_many_requests = false;
    int resets = 0;       // the N after those: the connection closed unanswered
    int fail_after = -1;  // every request after the first N: 503 SlowDown
    std::string cert, key;  // PEM files: HTTPS

    std::string dir;
    int port = -1;
    pid_t pid = -1;
    std::string problem;

    bool start(const std::string& work_dir, const std::string& root_dir);
    void stop();
    ~s3_standin() { stop(); }

    // http(s)://127.0.0.1:PORT
    std::string endpoint() const;
    std::vector<std::vector<std::string>> requests() const;
};

// A listener of the tests' own, serving `file` for HEAD and ranged GET
// requests like a plain server, except that it answers only the first
// `answered` requests and then reads what comes and never answers (0: it
// accepts connections and never says a word), and that an answer of more
// than `cut_above` bytes stops half-way and the connection is closed.
struct tiny_server {
    // After the first `honest` ranged GETs, how it answers the others: the
    // whole file with a 200 (ranges ignored from then on), the first half of
    // the range asked for (a 206 that says so), or the range shifted by one
    // byte (a 206 that says so).
    enum class lie { none, whole_file, half_range, shifted_range };
    lie lies = lie::none;
    int honest = 1;
    int port = -1;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    bool start(const std::string& file, int answered, std::size_t cut_above);
    void stop();
    ~tiny_server() { stop(); }
};

// A listener of the tests' own that serves `file` for HEAD and ranged GET
// requests on many connections at once, and can hold its answers back: once
// `hold_until(n)` is called, no request is answered until `n` connections
// are open together (or `most_seconds` have passed, which a test then sees
// as `gate_met()` false). A test of requests that must be in flight together
// asserts on what this server saw, never on how fast the client happened
// to be.
struct gated_server {
    int port = -1;

    bool start(const std::string& file);
    void stop();
    ~gated_server() { stop(); }

    void hold_until(int connections, int most_seconds = 60);
    // Whether the answers held back were let go because `connections` were
    // open together (false: the wait ran out, or nothing was held).
    bool gate_met() const { return met; }
    // The most connections that were open together, and the ranged GETs
    // answered.
    int most_open_together() const { return most_open; }
    int ranges_answered() const { return ranged; }

    int listener = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> gate{0};
    std::atomic<long long> gate_deadline{0};  // steady clock, nanoseconds
    std::atomic<bool> met{false};
    std::atomic<int> most_open{0};
    std::atomic<int> ranged{0};
    std::thread thread;
};

// Sets (value non-null) or unsets an environment variable for the scope.
struct scoped_env {
    std::string name;
    std::string old_value;
    bool had_old = false;
    scoped_env(const char* name, const char* value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
};

// The variables that steer remote reads unset for the scope, so that the
// caller's own never leak into a test.
struct clean_aws_env {
    scoped_env a{"AWS_ACCESS_KEY_ID", nullptr}, b{"AWS_SECRET_ACCESS_KEY", nullptr},
        c{"AWS_SESSION_TOKEN", nullptr}, d{"AWS_REGION", nullptr},
        e{"AWS_DEFAULT_REGION", nullptr}, f{"AWS_ENDPOINT_URL", nullptr},
        g{"RESQUERY_REMOTE_TIMEOUT", nullptr}, h{"AWS_CA_BUNDLE", nullptr},
        i{"CURL_CA_BUNDLE", nullptr}, j{"SSL_CERT_FILE", nullptr}, k{"SSL_CERT_DIR", nullptr},
        l{"RESQUERY_REMOTE_CONNECTIONS", nullptr}, m{"RESQUERY_DEFAULT_CA_FILE", nullptr},
        n{"RESQUERY_DEFAULT_CA_DIR", nullptr};
};

}  // namespace remote_testing
