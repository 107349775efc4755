/*
 * Runs loopback HTTP servers for tests in two ways: nginx and a Python script as child processes,
 * and two small servers on threads inside the test program. The child servers share start_quietly,
 * still_running and stop_child, which hand one pid along and set it to -1 once the child is
 * reaped; their start() polls until the ports accept connections. The threaded servers share
 * listen_on_loopback and send_all, look at `stopping` between short polls, and answer from a copy
 * of the file read in start(). Tests judge a client by the request logs or the counters left
 * behind. At the end, environment variables are saved and restored around a scope.
 */
#include "servers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace remote_testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 at a free port (set in `port`), or -1.
int listen_on_loopback(int backlog, int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel choose a free port at bind; getsockname then overwrites `a` with the
    // real one, which is why `port` is taken from it afterwards.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The first candidate this user may execute, or nullptr when there is none, which start() reports
// as nginx not being installed.
const char* nginx_path() {
    static const char* const candidates[] = {"/usr/sbin/nginx", "/usr/local/sbin/nginx"};
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) return c;
    return nullptr;
}

// What `nginx -V` says about the modules built in.
std::string nginx_build_flags(const char* nginx) {
    testing_support::run_result r = testing_support::run_program(nginx, {"-V"}, true);
    return r.out;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Declared here because nginx_server::settle() sends with it before its definition further down.
void send_all(int fd, const char* data, std::size_t n);

// Starts `program` with `args`, its standard input and output on /dev/null
// (its standard error stays the tests'); the child's pid, or -1.
pid_t start_quietly(const char* program, std::vector<std::string> args) {
    // The call returns in the parent as soon as the child exists, before the program has been
    // loaded. A failed exec therefore shows up not as -1 but as a child that ends at once, which
    // still_running() reports.
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        // The pointers go into `args`, which is this function's own copy, so they stay valid until
        // execv replaces the process.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers or
        // flushing the stdio buffers the child inherited from the test program.
        _exit(127);
    }
    return child;
}

// The lines of a server's request log, split at '|'.
std::vector<std::vector<std::string>> log_lines(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : testing_support::split_lines(testing_support::read_file(path))) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Empty fields are kept, so a column keeps its index: "GET||200" gives "GET", "" and
        // "200". A line without a bar gives one field, as substr with npos takes the rest.
        while (true) {
            std::size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

// False, with `pid` -1, once the child has ended.
bool still_running(pid_t& pid) {
    int wstatus = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, which
    // also reaps it. Setting `pid` to -1 then keeps stop_child() from signalling a number the
    // system may have given to another process.
    if (waitpid(pid, &wstatus, WNOHANG) != pid) return true;
    pid = -1;
    return false;
}

}  // namespace

// Binds to port 0, reads the number the kernel chose and releases it, giving -1 on failure.
// Nothing reserves the port after the close, so another process can take it before the caller's
// server binds; a caller has to be ready to try again.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a = loopback(0);
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// A completed TCP connect is enough; no request is sent. Used by both start() methods to tell when
// a child has begun to listen.
bool port_answers(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a = loopback(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Writes a configuration for two fresh ports, starts nginx on it and waits for both ports to
// answer. If nginx ends early or does not answer in time, for instance because a port was taken in
// between, up to five attempts are made, each with new ports.
bool nginx_server::start(const std::string& work_dir, const std::string& root_dir) {
    const char* nginx = nginx_path();
    if (nginx == nullptr) {
        problem = "nginx is not installed (scripts/setup.sh installs nginx-light)";
        return false;
    }
    dir = work_dir;
    root = root_dir;
    // The result is not looked at, so a directory that already exists is simply used again.
    mkdir(dir.c_str(), 0700);
    std::string flags = nginx_build_flags(nginx);
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = free_port();
        no_range_port = free_port();
        // Each probe releases its port before the next, so both can return the same number; the
        // two server blocks need different ones. Such a round uses up one of the five attempts.
        if (port < 0 || no_range_port < 0 || port == no_range_port) continue;
        std::ostringstream conf;
        // No daemon and no master process: the child forked here is itself the process that
        // serves, so `pid` is the right one to watch and to signal. settle() also relies on there
        // being one process.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
             << "events { worker_connections 512; }\n"
             << "http {\n"
             << "  client_body_temp_path " << dir << "/client_body;\n";
        // Each module built in wants its temporary directory; they go here too.
        const char* modules[] = {"proxy", "fastcgi", "uwsgi", "scgi"};
        // nginx refuses a configuration with a directive it does not know, so a module built out
        // must not be mentioned: with "--without-http_scgi_module" in the flags, the
        // scgi_temp_path line is left out.
        for (const char* m : modules)
            if (flags.find(std::string("--without-http_") + m + "_module") == std::string::npos)
                conf << "  " << m << "_temp_path " << dir << "/" << m << ";\n";
        conf << "  types { application/x-hdf5 h5; }\n"
             << "  log_format requests '$request_method|$request_uri|$status|$body_bytes_sent|"
             << "$http_range|$http_host|$http_authorization|$http_x_amz_date|"
             << "$http_x_amz_content_sha256|$connection';\n"
             << "  access_log " << dir << "/access.log requests;\n"
             << "  server { listen 127.0.0.1:" << port << "; root " << root
             << "; location /slow/ { alias " << root << "/; limit_rate 150k; } }\n"
             << "  server { listen 127.0.0.1:" << no_range_port << "; root " << root
             << "; max_ranges 0; }\n"
             << "}\n";
        std::string conf_path = dir + "/nginx.conf";
        {
            // The inner scope closes the stream, and so writes out the text, before nginx is
            // started to read it.
            std::ofstream out(conf_path);
            out << conf.str();
        }
        std::string error_log = dir + "/error.log";
        // The -e option names the error log on the command line, so messages from before the
        // configuration is read land in the file quoted in `problem` below.
        pid = start_quietly(nginx, {"-p", dir, "-c", conf_path, "-e", error_log});
        if (pid < 0) {
            problem = "fork failed";
            return false;
        }
        // As long as a loaded machine may take; it returns once both answer.
        for (int i = 0; i < 2400 && still_running(pid); ++i) {
            if (port_answers(port) && port_answers(no_range_port)) return true;
            // 2400 rounds of 25 ms allow about a minute for each attempt; a child that has ended
            // breaks the loop much sooner.
            sleep_ms(25);
        }
        // Ends a child that runs but did not answer, before the next attempt overwrites `pid`. For
        // one that already ended, `pid` is -1 and this does nothing.
        stop();
    }
    problem = "nginx did not start: " + testing_support::read_file(dir + "/error.log");
    return false;
}

namespace {

// Ends a server the tests started: TERM, two seconds to go, then KILL.
void stop_child(pid_t& pid) {
    // The guard matters beyond saving work: kill() with -1 addresses every process the user may
    // signal, and with 0 the caller's whole process group. It also makes a second stop(), such as
    // the destructor's, harmless.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    // KILL cannot be caught or ignored, so this blocking wait ends soon; it reaps the child so
    // that no zombie is left.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

void nginx_server::stop() { stop_child(pid); }

std::string nginx_server::url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + file;
}

std::string nginx_server::no_range_url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(no_range_port) + "/" + file;
}

namespace {

const char settle_prefix[] = "/.settle-";

// Field 1 is the request URI. rfind with position 0 can match only at the start, which makes this
// a test for the prefix; a line with fewer than two fields is kept as an ordinary one.
bool is_settle_line(const std::vector<std::string>& fields) {
    return fields.size() > 1 && fields[1].rfind(settle_prefix, 0) == 0;
}

}  // namespace

void nginx_server::settle() const {
    // nginx writes a request's log line right after the last byte of its
    // answer, in its one process, one event after the other: once a request
    // sent now is logged, so is every request answered before it.
    static std::atomic<int> serial{0};
    // The counter is shared by every nginx_server in the program, so each call asks for a URI of
    // its own and cannot mistake the line of an earlier call for its own.
    std::string uri = settle_prefix + std::to_string(++serial);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return;
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 without keep-alive makes nginx close the connection after the answer, which is
        // what ends the recv loop below.
        std::string ask = "GET " + uri + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        send_all(s, ask.data(), ask.size());
        char buf[4096];
        while (recv(s, buf, sizeof buf, 0) > 0) {
        }
    }
    close(s);
    // Bounded, for a server that is gone: then the test fails on its own
    // assertions about the log.
    for (int wait = 0; wait < 3000; ++wait) {
        for (const auto& fields : log_lines(dir + "/access.log"))
            if (fields.size() > 1 && fields[1] == uri) return;
        // 3000 rounds of 10 ms make the wait about 30 seconds at most, plus the time spent reading
        // the log.
        sleep_ms(10);
    }
}

// Settles first, then drops the marker requests that settle() itself put into the log, so a test
// counts just its own.
std::vector<std::vector<std::string>> nginx_server::requests() const {
    settle();
    std::vector<std::vector<std::string>> rows = log_lines(dir + "/access.log");
    rows.erase(std::remove_if(rows.begin(), rows.end(), is_settle_line), rows.end());
    return rows;
}

void nginx_server::clear_log() const {
    // Without this, the line of a request already answered could be written after the truncation
    // and be counted with the next ones.
    settle();
    // nginx keeps the log open and appends: truncating it in place is seen.
    if (truncate((dir + "/access.log").c_str(), 0) != 0) std::perror("truncate access.log");
}

bool s3_standin::start(const std::string& work_dir, const std::string& root_dir) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) {
        problem = "/usr/bin/python3 is not installed";
        return false;
    }
    // Tries the import in a separate run, so that a missing module gives a clear `problem` instead
    // of a server that fails to come up.
    if (testing_support::run_program(python, {"-c", "import botocore.auth"}).status != 0) {
        problem = "botocore is not installed (scripts/setup.sh installs python3-botocore)";
        return false;
    }
    dir = work_dir;
    mkdir(dir.c_str(), 0700);
    std::string port_file = dir + "/port";
    // A port file left by an earlier run would otherwise be read below before the new process has
    // written its own.
    unlink(port_file.c_str());
    std::vector<std::string> args = {std::string(RESQUERY_SOURCE_DIR) + "/tests/remote/s3_standin.py",
                                     "--root", root_dir, "--port-file", port_file, "--log",
                                     dir + "/requests.log", "--region", region,
                                     "--slow-down", std::to_string(slow_down), "--reset",
                                     std::to_string(resets), "--fail-after",
                                     std::to_string(fail_after)};
    if (too_many_requests) args.push_back("--too-many-requests");
    // A session token is passed only together with a key id; without a key id, both `secret` and
    // `token` are left out.
    if (!key_id.empty()) {
        args.insert(args.end(), {"--key-id", key_id, "--secret", secret});
        if (!token.empty()) args.insert(args.end(), {"--token", token});
    }
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
    pid = start_quietly(python, args);
    if (pid < 0) {
        problem = "fork failed";
        return false;
    }
    for (int i = 0; i < 2400 && still_running(pid); ++i) {
        std::string text = testing_support::read_file(port_file);
        if (!text.empty()) {
            // The script picks its port and reports it through the file. Text that gives no
            // positive number, or a port that does not accept yet, just leads to another read 25
            // ms later.
            port = std::atoi(text.c_str());
            if (port > 0 && port_answers(port)) return true;
        }
        sleep_ms(25);
    }
    stop();
    problem = "the S3 stand-in did not start";
    return false;
}

void s3_standin::stop() { stop_child(pid); }

std::string s3_standin::endpoint() const {
    return (cert.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
}

std::vector<std::vector<std::string>> s3_standin::requests() const {
    return log_lines(dir + "/requests.log");
}

// ---------------------------------------------------------------------------

namespace {

// Reads one request head (up to the blank line); false when the peer closed
// or the server is stopping.
bool read_head(int fd, const std::atomic<bool>& stopping, std::string& head) {
    // Bytes that arrive behind the blank line stay in `head` and are dropped here on the next
    // call, so the client has to wait for each answer before it sends its next request.
    head.clear();
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit lets an idle connection notice `stopping`; without it, stop() would wait
        // in join() for as long as the client stayed silent.
        int r = poll(&p, 1, 50);
        if (stopping) return false;
        if (r <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Loops because send() may take just part of the data. MSG_NOSIGNAL turns a connection closed by
// the peer into an error instead of a SIGPIPE that would end the test program. On an error the
// rest is dropped and the caller is not told.
void send_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0) return;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
}

// Serves one connection; false when the server has stopped answering.
bool serve(int fd, const std::atomic<bool>& stopping, const std::string& body, int& answered,
           std::size_t cut_above, tiny_server::lie lies, int& honest) {
    std::string head;
    while (read_head(fd, stopping, head)) {
        // Checked after a request has been read, so the client sees its request accepted and then
        // silence. `answered` is a reference and counts down across connections; false tells the
        // caller to keep the socket open.
        if (answered <= 0) return false;
        --answered;
        std::string method = head.substr(0, head.find(' '));
        unsigned long long first = 0, last = body.empty() ? 0 : body.size() - 1;
        std::size_t range = head.find("Range: bytes=");
        if (range == std::string::npos) range = head.find("range: bytes=");
        // 13 is the length of "Range: bytes=". Both ends must be given: "bytes=0-99" counts as
        // ranged, while "bytes=100-" fills one number and gets the whole file with a 200.
        bool ranged = range != std::string::npos &&
                      std::sscanf(head.c_str() + range + 13, "%llu-%llu", &first, &last) == 2;
        // An end past the file is pulled back to its last byte: with 1000 bytes, 900-1999 becomes
        // 900-999, which is 100 bytes.
        if (last >= body.size()) last = body.size() - 1;
        std::ostringstream answer;
        if (method == "HEAD" || !ranged) {
            answer << "HTTP/1.1 200 OK\r\nContent-Length: " << body.size()
                   << "\r\nAccept-Ranges: bytes\r\n\r\n";
            std::string a = answer.str();
            send_all(fd, a.data(), a.size());
            if (method != "HEAD") send_all(fd, body.data(), body.size());
            continue;
        }
        // The count drops only when a lie is set. With `honest` at 1, the first ranged GET
        // compares 1 and is answered truthfully, the second compares 0 and gets the lie.
        if (lies != tiny_server::lie::none && honest-- <= 0) {
            if (lies == tiny_server::lie::whole_file) {
                answer << "HTTP/1.1 200 OK\r\nContent-Length: " << body.size() << "\r\n\r\n";
                std::string a = answer.str();
                send_all(fd, a.data(), a.size());
                send_all(fd, body.data(), body.size());
                continue;
            }
            // 0-99 becomes 0-49. The headers below are built from the changed numbers, so the
            // answer is consistent in itself and only differs from what was asked.
            if (lies == tiny_server::lie::half_range && last > first) last = first + (last - first) / 2;
            // 0-99 becomes 1-100, still 100 bytes. A range that already reaches the last byte has
            // no room to move and is answered as asked.
            if (lies == tiny_server::lie::shifted_range && last + 1 < body.size()) {
                ++first;
                ++last;
            }
        }
        std::size_t n = static_cast<std::size_t>(last - first + 1);
        answer << "HTTP/1.1 206 Partial Content\r\nContent-Length: " << n
               << "\r\nContent-Range: bytes " << first << "-" << last << "/" << body.size()
               << "\r\n\r\n";
        std::string a = answer.str();
        send_all(fd, a.data(), a.size());
        // The head has already promised `n` bytes, so a client can tell the body is short: for
        // 1000 it gets 500 and then the close. Answers with a 200 left the loop earlier and are
        // not cut.
        if (n > cut_above) {
            send_all(fd, body.data() + first, n / 2);
            return true;  // the connection is lost half-way
        }
        send_all(fd, body.data() + first, n);
    }
    return true;
}

}  // namespace

// The thread serves one connection at a time; others wait in the backlog until the client closes
// or the connection is cut. It uses `this`, so `lies` and `honest` must be set before the call and
// the object must stay in place until stop().
bool tiny_server::start(const std::string& file, int answered, std::size_t cut_above) {
    listener = listen_on_loopback(16, port);
    if (listener < 0) return false;
    std::string body = testing_support::read_file(file);
    thread = std::thread([this, body, answered, cut_above] {
        std::vector<int> held;
        int left = answered;
        int honest_left = honest;
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            // Once the answers are used up, new connections are accepted but not passed to
            // serve(). They go to `held`, since closing them would tell the client something, and
            // are closed when the thread ends.
            if (left <= 0 || !serve(fd, stopping, body, left, cut_above, lies, honest_left)) {
                held.push_back(fd);  // open, never answered
                continue;
            }
            close(fd);
        }
        for (int fd : held) close(fd);
    });
    return true;
}

// The thread is joined before the listener is closed, because it polls that descriptor until it
// sees the flag. `stopping` is not set back, so an object serves for one start(). A second call
// finds nothing to do.
void tiny_server::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    listener = -1;
}

namespace {

// The steady clock does not jump when the system time is set, so a deadline made from it keeps its
// length.
long long steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The answer to one request head, for a plain server of `body`.
std::string answer_to(const std::string& head, const std::string& body, bool& ranged) {
    std::string method = head.substr(0, head.find(' '));
    unsigned long long first = 0, last = body.empty() ? 0 : body.size() - 1;
    std::size_t range = head.find("Range: bytes=");
    if (range == std::string::npos) range = head.find("range: bytes=");
    ranged = method == "GET" && range != std::string::npos &&
             std::sscanf(head.c_str() + range + 13, "%llu-%llu", &first, &last) == 2;
    std::ostringstream answer;
    if (!ranged) {
        answer << "HTTP/1.1 200 OK\r\nContent-Length: " << body.size()
               << "\r\nAccept-Ranges: bytes\r\n\r\n";
        if (method != "HEAD") answer << body;
        return answer.str();
    }
    if (last >= body.size()) last = body.size() - 1;
    answer << "HTTP/1.1 206 Partial Content\r\nContent-Length: " << (last - first + 1)
           << "\r\nContent-Range: bytes " << first << "-" << last << "/" << body.size() << "\r\n\r\n"
           << body.substr(first, last - first + 1);
    return answer.str();
}

// `in` holds received bytes that do not yet make a full request head, `held` the finished answers
// in the order of their requests. An `fd` of -1 marks an entry for removal at the end of the
// round.
struct gated_connection {
    int fd;
    std::string in;
    std::vector<std::string> held;
};

}  // namespace

// One thread handles all connections in rounds: accept, read, build answers, then send them unless
// the gate is closed. Requests are read even while the gate is closed, so clients can get theirs
// in before any answer leaves.
bool gated_server::start(const std::string& file) {
    listener = listen_on_loopback(64, port);
    if (listener < 0) return false;
    std::string body = testing_support::read_file(file);
    thread = std::thread([this, body] {
        std::vector<gated_connection> open;
        while (!stopping) {
            // Slot 0 is the listener and slot i belongs to open[i - 1]. A connection accepted in
            // this round is appended behind the watched ones and first polled in the next.
            std::vector<pollfd> watched{{listener, POLLIN, 0}};
            for (const gated_connection& c : open) watched.push_back({c.fd, POLLIN, 0});
            // The 20 ms limit bounds how late the thread notices `stopping` or a deadline that has
            // passed while no client sends anything.
            if (poll(watched.data(), watched.size(), 20) < 0) continue;
            if (watched[0].revents & POLLIN) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    open.push_back({fd, {}, {}});
                    if (static_cast<int>(open.size()) > most_open)
                        most_open = static_cast<int>(open.size());
                }
            }
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                gated_connection& c = open[i - 1];
                char buf[4096];
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(c.fd);
                    // Only marked here: erasing now would shift the later entries and break their
                    // match with `watched`.
                    c.fd = -1;
                    continue;
                }
                c.in.append(buf, static_cast<std::size_t>(n));
                // One read can bring several heads or part of one. Each complete head is answered
                // and cut off the front; a remainder waits in `in` for more bytes.
                for (std::size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
                    bool was_ranged = false;
                    c.held.push_back(answer_to(c.in.substr(0, end + 4), body, was_ranged));
                    // Counted when the answer is built, which can be before the gate lets it go.
                    if (was_ranged) ++ranged;
                    c.in.erase(0, end + 4);
                }
            }
            open.erase(std::remove_if(open.begin(), open.end(),
                                      [](const gated_connection& c) { return c.fd < 0; }),
                       open.end());
            // Let the answers go once enough connections are open together,
            // or once the wait has run out.
            int wanted = gate;
            if (wanted > 0) {
                if (static_cast<int>(open.size()) >= wanted) {
                    met = true;
                    // The gate stays open from here on, even if connections close again, until the
                    // next hold_until().
                    gate = 0;
                } else if (steady_ns() > gate_deadline) {
                    gate = 0;
                } else {
                    // Skips the sending below; the answers stay in `held` and the gate is looked
                    // at again in the next round.
                    continue;
                }
            }
            for (gated_connection& c : open) {
                for (const std::string& answer : c.held) send_all(c.fd, answer.data(), answer.size());
                c.held.clear();
            }
        }
        for (const gated_connection& c : open) close(c.fd);
    });
    return true;
}

// `gate` is written last because a value above 0 is what makes the server thread look at the other
// two: it then finds the new deadline, and its `met` cannot be wiped out by the reset here.
void gated_server::hold_until(int connections, int most_seconds) {
    met = false;
    gate_deadline = steady_ns() + static_cast<long long>(most_seconds) * 1000000000LL;
    gate = connections;
}

void gated_server::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    listener = -1;
}

// The old value is copied before the change, since the pointer from getenv may not outlive a
// setenv or unsetenv. `had_old` tells a variable that was set but empty from one that was not set,
// so the destructor can restore either state.
scoped_env::scoped_env(const char* n, const char* value) : name(n) {
    const char* old = std::getenv(n);
    if (old != nullptr) {
        had_old = true;
        old_value = old;
    }
    if (value != nullptr)
        setenv(n, value, 1);
    else
        unsetenv(n);
}

scoped_env::~scoped_env() {
    if (had_old)
        setenv(name.c_str(), old_value.c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace remote_testing
