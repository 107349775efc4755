// Which names are remote, where they lead, what credentials they carry and
// how they are shown.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "remote/location.h"
#include "remote/timeout.h"

using namespace resquery;

namespace {

std::map<std::string, std::string>* environment = nullptr;

const char* fake_env(const char* name) {
    auto found = environment->find(name);
    return found == environment->end() ? nullptr : found->second.c_str();
}

struct location_case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* name;
    status_code status;
    bool remote;
    const char* url;         // expected url (status 0, remote)
    bool authenticate;
    const char* region;
};

TEST(RemoteLocation, NamesLeadWhereTheyShould) {
    const location_case cases[] = {
        {"a local path", {}, "/data/run.h5", status_code::ok, false, "", false, ""},
        {"a relative path with a colon", {}, "s3:run.h5", status_code::ok, false, "", false, ""},
        {"an upper-case scheme is a local name", {}, "HTTP://host/f.h5", status_code::ok, false, "",
         false, ""},
        {"http as given", {}, "http://127.0.0.1:8080/a/b.h5", status_code::ok, true,
         "http://127.0.0.1:8080/a/b.h5", false, "us-east-1"},
        {"https as given", {}, "https://example.org/b.h5?x=1", status_code::ok, true,
         "https://example.org/b.h5?x=1", false, "us-east-1"},
        {"s3 in the default region", {}, "s3://bucket/dir/run.h5", status_code::ok, true,
         "https://bucket.s3.us-east-1.amazonaws.com/dir/run.h5", false, "us-east-1"},
        {"s3 with AWS_DEFAULT_REGION", {{"AWS_DEFAULT_REGION", "eu-west-3"}}, "s3://b/k.h5",
         status_code::ok, true, "https://b.s3.eu-west-3.amazonaws.com/k.h5", false, "eu-west-3"},
        {"AWS_REGION before AWS_DEFAULT_REGION",
         {{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "eu-west-3"}}, "s3://b/k.h5",
         status_code::ok, true, "https://b.s3.ap-south-1.amazonaws.com/k.h5", false, "ap-south-1"},
        {"s3 through an endpoint, path style",
         {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}}, "s3://bucket/k/run.h5", status_code::ok,
         true, "http://127.0.0.1:9000/bucket/k/run.h5", false, "us-east-1"},
        {"key bytes percent-encoded", {}, "s3://b/my run#1.h5", status_code::ok, true,
         "https://b.s3.us-east-1.amazonaws.com/my%20run%231.h5", false, "us-east-1"},
        {"credentials sign",
         {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SECRET_ACCESS_KEY", "made-up"}},
         "http://127.0.0.1/f.h5", status_code::ok, true, "http://127.0.0.1/f.h5", true, "us-east-1"},
        {"empty credentials are none", {{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}},
         "http://127.0.0.1/f.h5", status_code::ok, true, "http://127.0.0.1/f.h5", false, "us-east-1"},
        {"a bucket that would change the host", {}, "s3://127.0.0.1:8080#/run.h5",
         status_code::bad_url, true, "", false, ""},
        {"a bucket with a user part", {}, "s3://me@host/run.h5", status_code::bad_url, true, "",
         false, ""},
        {"a key that climbs out of its bucket", {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}},
         "s3://mybucket/../other/run.h5", status_code::bad_url, true, "", false, ""},
        {"a key part that is a dot", {}, "s3://b/a/./run.h5", status_code::bad_url, true, "", false, ""},
        {"dots inside key parts are plain", {}, "s3://b/a..b/.run.h5", status_code::ok, true,
         "https://b.s3.us-east-1.amazonaws.com/a..b/.run.h5", false, "us-east-1"},
        {"a region that would change the host", {{"AWS_REGION", "x.evil.example/#"}},
         "s3://b/k.h5", status_code::bad_url, true, "", false, ""},
        {"s3 without a key", {}, "s3://bucket", status_code::bad_url, true, "", false, ""},
        {"s3 without a key after the slash", {}, "s3://bucket/", status_code::bad_url, true, "",
         false, ""},
        {"s3 without a bucket", {}, "s3:///key", status_code::bad_url, true, "", false, ""},
        {"http without a host", {}, "http:///f.h5", status_code::bad_url, true, "", false, ""},
        {"an endpoint that is no URL", {{"AWS_ENDPOINT_URL", "minio:9000"}}, "s3://b/k",
         status_code::bad_url, true, "", false, ""},
        {"a key id without its secret", {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}},
         "http://127.0.0.1/f.h5", status_code::bad_credentials, true, "", false, ""},
        {"a secret without its key id", {{"AWS_SECRET_ACCESS_KEY", "made-up"}},
         "http://127.0.0.1/f.h5", status_code::bad_credentials, true, "", false, ""},
        {"a signed URL with a region holding a colon",
         {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SECRET_ACCESS_KEY", "made-up"},
          {"AWS_REGION", "eu-west-1:x"}},
         "http://127.0.0.1/f.h5", status_code::bad_url, true, "", false, ""},
        {"an anonymous URL does not use the region", {{"AWS_REGION", "eu-west-1:x"}},
         "http://127.0.0.1/f.h5", status_code::ok, true, "http://127.0.0.1/f.h5", false,
         "eu-west-1:x"},
        {"a fragment", {}, "http://127.0.0.1/f.h5#part", status_code::bad_url, true, "", false, ""},
        {"two '@' before the path", {}, "http://a:b@c@127.0.0.1/f.h5", status_code::bad_url, true, "",
         false, ""},
        {"an '@' in the path is plain", {}, "http://127.0.0.1/a@b/f@2.h5", status_code::ok, true,
         "http://127.0.0.1/a@b/f@2.h5", false, "us-east-1"},
        {"a secret longer than the library takes",
         {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SECRET_ACCESS_KEY", std::string(129, 'x')}},
         "http://127.0.0.1/f.h5", status_code::bad_credentials, true, "", false, ""},
    };
    for (const location_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = c.env;
        environment = &env;
        remote_location loc;
        status resolved = resolve_location(c.name, fake_env, loc);
        const std::string& reason = resolved.detail;
        EXPECT_EQ(resolved.code, c.status) << reason;
        EXPECT_EQ(loc.remote, c.remote);
        if (resolved.ok() && c.remote) {
            EXPECT_EQ(loc.url, c.url);
            EXPECT_EQ(loc.authenticate, c.authenticate);
            EXPECT_EQ(loc.region, c.region);
        }
        if (!resolved.ok()) {
            EXPECT_FALSE(reason.empty());
            EXPECT_EQ(reason.find('\n'), std::string::npos);
            for (const auto& kv : c.env) {
                if (kv.first == "AWS_SECRET_ACCESS_KEY") {
                    EXPECT_EQ(reason.find(kv.second), std::string::npos);
                }
            }
        }
    }
    environment = nullptr;
}

TEST(RemoteLocation, PasswordsAreMasked) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://user:pw@host/f.h5", "http://user:***@host/f.h5"},
        {"https://user:p%40ss:w@host:8443/f.h5", "https://user:***@host:8443/f.h5"},
        {"http://token@host/f.h5", "http://***@host/f.h5"},
        {"http://host/f@2.h5", "http://host/f@2.h5"},
        {"http://host/f.h5?who=a@b", "http://host/f.h5?who=a@b"},
        {"http://host/f.h5", "http://host/f.h5"},
        {"/local/user:pw@file.h5", "/local/user:pw@file.h5"},
        {"http://a:b@c@host/f.h5", "http://a:***@host/f.h5"},
        // The user part runs to the last '@' before the host, whatever it holds.
        {"http://user:pa#ss@host/f.h5", "http://user:***@host/f.h5"},
        {"http://user:pa?ss@host/f.h5", "http://user:***@host/f.h5"},
        {"http://user:pa/ss@host:8080/f.h5", "http://user:***@host:8080/f.h5"},
        {"http://tok#en@host/f.h5", "http://***@host/f.h5"},
        {"http://us@er:p/a#s?s@w@[::1]:9/f.h5", "http://us@er:***@[::1]:9/f.h5"},
        {"http://host:8080/f@2.h5", "http://host:8080/f@2.h5"},
        {"http://host/a?b=c@d/e", "http://host/a?b=c@d/e"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_url(c.first), c.second) << c.first;

    // A password with '@' and '#' in it is refused, and nothing of it shown:
    // the client would send one part of it and show another.
    for (const char* name : {"http://user:p@127.0.0.1:9#word@host/f.h5",
                             "http://user:p@127.0.0.1:9@word@host/f.h5"}) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> none;
        environment = &none;
        remote_location loc;
        status resolved = resolve_location(name, fake_env, loc);
        const std::string& reason = resolved.detail;
        EXPECT_EQ(resolved.code, status_code::bad_url);
        EXPECT_EQ(loc.shown_name, "http://***@host/f.h5");
        for (const char* part : {"#word", "@word", "p@127", "127.0.0.1"}) {
            EXPECT_EQ(reason.find(part), std::string::npos) << reason;
        }
        environment = nullptr;
    }

    // A user part in the endpoint is refused, without a word of it.
    std::map<std::string, std::string> env = {{"AWS_ENDPOINT_URL", "http://k:s3cr3t@127.0.0.1:9"}};
    environment = &env;
    remote_location loc;
    status resolved = resolve_location("s3://b/k.h5", fake_env, loc);
    const std::string& reason = resolved.detail;
    ASSERT_EQ(resolved.code, status_code::bad_url);
    EXPECT_NE(reason.find("AWS_ENDPOINT_URL"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("s3cr3t"), std::string::npos) << reason;
    EXPECT_EQ(loc.shown_name, "s3://b/k.h5");
    environment = nullptr;
}

TEST(RemoteLocation, SignedQueryStringsAreCanonical) {
    struct case_ {
        const char* url;
        bool ok;
        const char* canonical;
    };
    const case_ cases[] = {
        {"http://h/k.h5", true, "http://h/k.h5"},
        {"http://h/k.h5?versionId=b%2Bc&acl&a=1", true, "http://h/k.h5?a=1&acl=&versionId=b%2Bc"},
        {"http://h/k.h5?b=%7e%41&a=2&a=1&&", true, "http://h/k.h5?a=1&a=2&b=~A"},
        {"http://h/k.h5?x=a b/c#frag", true, "http://h/k.h5?x=a%20b%2Fc"},
        {"http://h/k.h5?", true, "http://h/k.h5"},
        {"http://h/k.h5?a=b+c", false, ""},
        {"http://h/k.h5?a=%zz", false, ""},
        {"http://h/k.h5?a=%4", false, ""},
    };
    for (const case_& c : cases) {
        std::string out;
        status s = canonical_query_url(c.url, out);
        EXPECT_EQ(s.ok(), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(out, c.canonical) << c.url;
        } else {
            EXPECT_EQ(s.code, status_code::bad_url) << c.url;
            EXPECT_FALSE(s.detail.empty()) << c.url;
        }
    }
}

TEST(RemoteLocation, TimeoutSetting) {
    const std::pair<const char*, unsigned> cases[] = {
        {nullptr, 30}, {"", 30}, {"5", 5}, {"0", 0}, {"1.5", 30}, {"-1", 30}, {"x", 30},
        {"99999999999", 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeout_from_env(c.first), c.second) << (c.first ? c.first : "(unset)");
}

}  // namespace
