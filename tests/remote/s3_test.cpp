// Result files read from an S3 stand-in that checks requests as S3 does
// (every signature recomputed with botocore, x-amz-content-sha256 required,
// S3's error codes), started by the tests on 127.0.0.1: signed queries,
// refusals before any request, retries, a private certificate authority.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "records/result_kinds.h"
#include "remote/remote.h"
#include "servers.h"
#include "test_support.h"

using namespace resquery;
using remote_testing::clean_aws_env;
using remote_testing::s3_standin;
using remote_testing::scoped_env;
using testing_support::run_result;
using testing_support::run_tool;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Why an open failed, or nothing when it succeeded.
std::string not_opened(const status& s) { return s.ok() ? "" : "not opened: " + s.detail; }

// Fields of a logged request (see s3_standin).
enum { s_method, s_target, s_status, s_bytes, s_range, s_connection, s_code };

const char key_id[] = "AKIDSTANDIN:WITH:COLONS";
const char secret[] = "made-up/standin+secret";
const char token[] = "made-up-standin-token";

struct signed_env {
    scoped_env a{"AWS_ACCESS_KEY_ID", key_id}, b{"AWS_SECRET_ACCESS_KEY", secret},
        c{"AWS_REGION", "eu-north-1"};
};

class S3Standin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        root = dir->file("root");
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/bucket'").c_str()), 0);
        run_result made = testing_support::run_program(RESQUERY_MAKE_SAMPLE,
                                                       {root + "/bucket/sample.h5"});
        ASSERT_EQ(made.status, 0) << made.err;
        // Its index after its rows: the open is not the whole file.
        std::vector<fixture::domain_rows> domains;
        for (entity_id d = 1; d <= 2000; ++d) domains.push_back({d, 1, 100});
        file_handle f = fixture::create_file(root + "/bucket/domains.h5");
        ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, domains),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
    void SetUp() override {
#ifndef RESQUERY_HAVE_CURL
        GTEST_SKIP() << "this build has no HTTP client (libcurl)";
#endif
    }

    // Starts `s` (signing with the made-up credentials unless told not to);
    // false (the test skipped) when the stand-in cannot run here.
    bool start(s3_standin& s, bool signing = true) {
        if (signing) {
            s.key_id = key_id;
            s.secret = secret;
            s.region = "eu-north-1";
        }
        if (!s.start(dir->file("standin" + std::to_string(++servers)), root)) {
            problem = s.problem;
            return false;
        }
        return true;
    }

    // How many requests the open of domains.h5 takes, signed, from `store`.
    static void count_requests_of_open(const s3_standin& store, int& opened) {
        signed_env credentials;
        scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
        remote_stats stats;
        file_handle file;
        std::string shown, reason;
        ASSERT_EQ(not_opened(open_result_file("s3://bucket/domains.h5", file, &stats)), "");
        opened = static_cast<int>(stats.requests);
    }

    static std::string local(const std::string& file) { return root + "/bucket/" + file; }

    static temp_dir* dir;
    static std::string root;
    static int servers;
    std::string problem;
};

temp_dir* S3Standin::dir = nullptr;
std::string S3Standin::root;
int S3Standin::servers = 0;

const std::vector<std::string> query = {"2", "NODAL/DISPLACEMENT", "1:4 3 6 42"};

std::vector<std::string> with_file(const std::string& file) {
    std::vector<std::string> args = {file};
    args.insert(args.end(), query.begin(), query.end());
    return args;
}

TEST_F(S3Standin, SignedQueriesPrintWhatTheLocalFilePrints) {
    clean_aws_env clean;
    run_result here = run_tool(with_file(local("sample.h5")));
    struct case_ {
        const char* what;
        const char* token;      // required by the store and set, or null
        std::string (*name)(const s3_standin&);
    };
    const case_ cases[] = {
        {"s3:// through the endpoint", nullptr,
         [](const s3_standin&) { return std::string("s3://bucket/sample.h5"); }},
        {"with a session token", token,
         [](const s3_standin&) { return std::string("s3://bucket/sample.h5"); }},
        {"a signed URL with a query string, canonicalised", nullptr,
         [](const s3_standin& s) {
             return s.endpoint() + "/bucket/sample.h5?versionId=b%2Bc&acl&a=1&z=%7e";
         }},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        s3_standin store;
        if (c.token != nullptr) store.token = c.token;
        if (!start(store)) GTEST_SKIP() << problem;
        signed_env credentials;
        scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
        scoped_env session("AWS_SESSION_TOKEN", c.token);
        run_result r = run_tool(with_file(c.name(store)));
        EXPECT_EQ(r.status, here.status) << r.err;
        EXPECT_EQ(r.out, here.out);
        EXPECT_EQ(tool_lines(r.err), tool_lines(here.err));
        EXPECT_EQ(r.err.find(secret), std::string::npos);
        auto requests = store.requests();
        ASSERT_FALSE(requests.empty());
        for (const auto& q : requests) EXPECT_EQ(q[s_status], "206") << q[s_code];
    }
}

TEST_F(S3Standin, RefusedRequestsAreNotAskedAgainAndSayWhy) {
    clean_aws_env clean;
    struct case_ {
        const char* what;
        const char* key;     // AWS_ACCESS_KEY_ID, or null for anonymous
        const char* secret;
        const char* why;
    };
    const case_ cases[] = {
        {"another secret", key_id, "another-made-up-secret", "HTTP 403 (SignatureDoesNotMatch)"},
        {"another key id", "AKIDSOMEONEELSE", secret, "HTTP 403 (InvalidAccessKeyId)"},
        {"anonymous", nullptr, nullptr, "HTTP 403 (AccessDenied)"},
    };
    s3_standin store;
    if (!start(store)) GTEST_SKIP() << problem;
    scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
    scoped_env region("AWS_REGION", "eu-north-1");
    std::size_t before = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_env k("AWS_ACCESS_KEY_ID", c.key), s("AWS_SECRET_ACCESS_KEY", c.secret);
        run_result r = run_tool(with_file("s3://bucket/sample.h5"));
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = tool_lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "Cannot open hdf5 file s3://bucket/sample.h5");
        EXPECT_NE(lines[1].find(c.why), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].find("attempts"), std::string::npos) << lines[1];
        auto requests = store.requests();
        EXPECT_EQ(requests.size(), before + 1);
        before = requests.size();
    }
}

TEST_F(S3Standin, OutsideInputIsCheckedBeforeAnyRequest) {
    clean_aws_env clean;
    s3_standin store;
    if (!start(store)) GTEST_SKIP() << problem;
    std::string endpoint = store.endpoint();
    std::string host = endpoint.substr(std::string("http://").size());
    struct case_ {
        const char* what;
        std::string name;
        const char* variable;  // set to `value`, and named in the reason
        std::string value;
        const char* secret_part;  // never printed
    };
    const case_ cases[] = {
        {"headers in the session token", "s3://bucket/sample.h5", "AWS_SESSION_TOKEN",
         "tok\r\nContent-Length: 0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x", "smuggled"},
        {"a token read from a file", "s3://bucket/sample.h5", "AWS_SESSION_TOKEN",
         std::string(token) + "\n", token},
        {"a line feed in the key id", "s3://bucket/sample.h5", "AWS_ACCESS_KEY_ID",
         std::string(key_id) + "\r\nX-Injected: 1", "X-Injected"},
        {"a query in the endpoint", "s3://bucket/sample.h5", "AWS_ENDPOINT_URL",
         endpoint + "/pre?q=1#f", "pre?q"},
        {"a user part in the endpoint", "s3://bucket/sample.h5", "AWS_ENDPOINT_URL",
         "http://someone:made-up-pw@" + host, "made-up-pw"},
        {"a '#' in a URL's password", "http://user:pa#made-up@" + host + "/bucket/sample.h5",
         nullptr, "", "made-up"},
        {"a '?' in a URL's password", "http://user:pa?made-up@" + host + "/bucket/sample.h5",
         nullptr, "", "made-up"},
        {"a '/' in a URL's password", "http://user:pa/made-up@" + host + "/bucket/sample.h5",
         nullptr, "", "made-up"},
        {"a '#' in a token as user", "http://tok#made-up@" + host + "/bucket/sample.h5", nullptr,
         "", "made-up"},
    };
    signed_env credentials;
    scoped_env base("AWS_ENDPOINT_URL", endpoint.c_str());
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_env variable(c.variable != nullptr ? c.variable : "RESQUERY_UNUSED_VARIABLE",
                            c.variable != nullptr ? c.value.c_str() : nullptr);
        run_result r = run_tool(with_file(c.name), true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find(c.secret_part), std::string::npos) << r.out;
        std::vector<std::string> lines = tool_lines(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0].rfind("Cannot open hdf5 file ", 0), 0u) << lines[0];
        if (c.variable != nullptr) {
            EXPECT_NE(lines[1].find(c.variable), std::string::npos) << lines[1];
        }
        EXPECT_TRUE(store.requests().empty()) << "a request was sent";
    }
}

TEST_F(S3Standin, SlowDownsAndResetsAreAskedAgain) {
    clean_aws_env clean;
    run_result here = run_tool(with_file(local("sample.h5")));
    struct case_ {
        const char* what;
        int slow_down, resets;
        bool answered;
        const char* why;  // of the failure
        bool too_many = false;  // 429 in place of 503
    };
    const case_ cases[] = {
        {"two SlowDowns", 2, 0, true, ""},
        {"a reset", 0, 1, true, ""},
        {"a SlowDown and a reset", 1, 1, true, ""},
        {"three SlowDowns", 3, 0, false, "HTTP 503 (SlowDown) (3 attempts)"},
        {"two 429s", 2, 0, true, "", true},
        {"three 429s", 3, 0, false, "HTTP 429 (SlowDown) (3 attempts)", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        s3_standin store;
        store.slow_down = c.slow_down;
        store.resets = c.resets;
        store.too_many_requests = c.too_many;
        if (!start(store)) GTEST_SKIP() << problem;
        signed_env credentials;
        scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
        run_result r = run_tool(with_file("s3://bucket/sample.h5"));
        auto requests = store.requests();
        if (c.answered) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, here.out);
            EXPECT_EQ(requests.size(), static_cast<std::size_t>(c.slow_down + c.resets + 1));
        } else {
            EXPECT_EQ(r.status, 1);
            std::vector<std::string> lines = tool_lines(r.err);
            ASSERT_EQ(lines.size(), 2u) << r.err;
            EXPECT_NE(lines[1].find(c.why), std::string::npos) << lines[1];
            EXPECT_EQ(requests.size(), 3u);
        }
    }
}

TEST_F(S3Standin, AFailureAfterTheOpenIsSaidAndMappedByTheStrictScript) {
    clean_aws_env clean;
    // How many requests the open takes: after those, every one fails.
    s3_standin counting;
    if (!start(counting)) GTEST_SKIP() << problem;
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(count_requests_of_open(counting, opened));
    s3_standin store;
    store.fail_after = opened;
    if (!start(store)) GTEST_SKIP() << problem;
    signed_env credentials;
    scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
    scoped_env timeout("RESQUERY_REMOTE_TIMEOUT", "20");
    std::vector<std::string> args = {"s3://bucket/domains.h5", "1001", "NODAL/DISPLACEMENT", "1 7"};
    run_result r = run_tool(args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = tool_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back(), "Remote read failed: " + store.endpoint() +
                                "/bucket/domains.h5: the server answered HTTP 503 (SlowDown) "
                                "(3 attempts)");
    // The strict script, against a store of its own that fails the same way.
    s3_standin again;
    again.fail_after = opened;
    if (!start(again)) GTEST_SKIP() << problem;
    scoped_env other_endpoint("AWS_ENDPOINT_URL", again.endpoint().c_str());
    scoped_env tool("RESQUERY", RESQUERY_BINARY);
    run_result strict = testing_support::run_program(
        std::string(RESQUERY_SOURCE_DIR) + "/scripts/resquery-strict", args);
    EXPECT_EQ(strict.status, 12) << strict.err;
    EXPECT_NE(strict.err.find("Remote read failed: "), std::string::npos) << strict.err;
}

// Every program says that a read failed, where, and why, and ends with its
// status for a file it cannot read; resquery keeps its status 0 (above).
TEST_F(S3Standin, AFailureAfterTheOpenIsReportedByEveryProgram) {
    clean_aws_env clean;
    s3_standin counting;
    if (!start(counting)) GTEST_SKIP() << problem;
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(count_requests_of_open(counting, opened));
    const std::string questions = dir->file("questions.txt");
    {
        std::FILE* f = std::fopen(questions.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1001 NODAL/DISPLACEMENT 1 7\nall NODAL/DISPLACEMENT 3\n", f);
        std::fclose(f);
    }
    struct case_ {
        const char* program;
        std::vector<std::string> args;
        int status;
    };
    const case_ cases[] = {
        {RESQUERY_BATCH_BINARY, {"s3://bucket/domains.h5", questions}, 1},
        {RESQUERY_BATCH_BINARY, {"--format", "csv", "s3://bucket/domains.h5", questions}, 1},
        {RESQUERY_INFO_BINARY, {"s3://bucket/domains.h5"}, 4},
        {RESQUERY_INFO_BINARY, {"s3://bucket/domains.h5", "NODAL/DISPLACEMENT"}, 4},
        {RESQUERY_INFO_BINARY, {"--check", "s3://bucket/domains.h5"}, 4},
    };
    signed_env credentials;
    scoped_env timeout("RESQUERY_REMOTE_TIMEOUT", "20");
    for (const case_& c : cases) {
        s3_standin store;
        store.fail_after = opened;
        if (!start(store)) GTEST_SKIP() << problem;
        scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
        run_result r = testing_support::run_program(c.program, c.args);
        const std::string said = "Remote read failed: " + store.endpoint() +
                                 "/bucket/domains.h5: the server answered HTTP 503 (SlowDown) "
                                 "(3 attempts)";
        EXPECT_EQ(r.status, c.status) << c.program << " " << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << c.program << "\n" << r.err;
        EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    }
}

TEST_F(S3Standin, APrivateCertificateAuthority) {
    clean_aws_env clean;
    std::string pki = dir->file("pki");
    std::string make = "mkdir -p '" + pki + "/dir' && cd '" + pki +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                       ">/dev/null 2>&1 && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                       "-subj /CN=other -keyout other-key.pem -out other.pem >/dev/null 2>&1 && "
                       "cp cert.pem dir/ && openssl rehash dir >/dev/null 2>&1 && "
                       "mkdir -p other-dir && cp other.pem other-dir/ && "
                       "openssl rehash other-dir >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
    run_result here = run_tool(with_file(local("sample.h5")));
    s3_standin store;
    store.cert = pki + "/cert.pem";
    store.key = pki + "/key.pem";
    if (!start(store)) GTEST_SKIP() << problem;
    signed_env credentials;
    scoped_env endpoint("AWS_ENDPOINT_URL", store.endpoint().c_str());
    struct case_ {
        const char* what;
        std::vector<std::pair<const char*, std::string>> env;
        bool trusted;
        const char* why;
    };
    const std::string cert = pki + "/cert.pem", other = pki + "/other.pem";
    const case_ cases[] = {
        {"the system's store only", {}, false, "the system's"},
        {"AWS_CA_BUNDLE", {{"AWS_CA_BUNDLE", cert}}, true, ""},
        {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", cert}}, true, ""},
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", cert}}, true, ""},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", pki + "/dir"}}, true, ""},
        {"AWS_CA_BUNDLE before CURL_CA_BUNDLE",
         {{"AWS_CA_BUNDLE", other}, {"CURL_CA_BUNDLE", cert}}, false, "AWS_CA_BUNDLE"},
        // A default store that trusts the server, standing for the system's:
        // a variable replaces it, it does not add to it.
        {"a default store that trusts it", {{"RESQUERY_DEFAULT_CA_FILE", cert}}, true, ""},
        {"a default directory that trusts it", {{"RESQUERY_DEFAULT_CA_DIR", pki + "/dir"}}, true, ""},
        {"AWS_CA_BUNDLE over a default file that trusts it",
         {{"RESQUERY_DEFAULT_CA_FILE", cert}, {"AWS_CA_BUNDLE", other}}, false, "AWS_CA_BUNDLE"},
        {"AWS_CA_BUNDLE over a default directory that trusts it",
         {{"RESQUERY_DEFAULT_CA_DIR", pki + "/dir"}, {"AWS_CA_BUNDLE", other}}, false,
         "AWS_CA_BUNDLE"},
        {"SSL_CERT_DIR over a default file that trusts it",
         {{"RESQUERY_DEFAULT_CA_FILE", cert}, {"SSL_CERT_DIR", pki + "/other-dir"}}, false,
         "SSL_CERT_DIR"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<scoped_env>> set;
        for (const auto& kv : c.env) set.emplace_back(new scoped_env(kv.first, kv.second.c_str()));
        run_result r = run_tool(with_file("s3://bucket/sample.h5"));
        if (c.trusted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, here.out);
        } else {
            EXPECT_EQ(r.status, 1);
            std::vector<std::string> lines = tool_lines(r.err);
            ASSERT_EQ(lines.size(), 2u) << r.err;
            // libcurl's own words on what was wrong, and where the trusted
            // certificates came from.
            EXPECT_NE(lines[1].find("SSL peer certificate or SSH remote key was not OK: "),
                      std::string::npos)
                << lines[1];
            EXPECT_NE(lines[1].find(c.why), std::string::npos) << lines[1];
        }
    }
}

}  // namespace
