// Fuzz target for the parsing of remote names and their credentials.
//
// The input is split at '\x01' bytes: a file name, then the values of
// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION,
// AWS_ENDPOINT_URL and AWS_CA_BUNDLE (a missing one is unset). Beyond "no
// crash", every input is checked against properties that hold for any text:
//   - masking is idempotent, and what it masks is the user part's password
//     (or the whole user part) and nothing else;
//   - a value with a control character is refused, and the reason names
//     the first such variable;
//   - a reason is one line without control characters and holds no
//     secret, token or password;
//   - a resolved URL has no control character; with credentials its query
//     is canonical already; an s3:// name leads to no query or fragment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "remote/location.h"

using namespace resquery;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "location_fuzz: %s (input of %zu bytes)\n", what, text.size());
    std::abort();
}

const char* const variables[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                 "AWS_SESSION_TOKEN", "AWS_REGION",
                                 "AWS_ENDPOINT_URL",  "AWS_CA_BUNDLE"};

std::map<std::string, std::string> environment;

const char* fake_env(const char* name) {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
}

bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The password of text's user part (after its first ':'), or its whole
// user part when it has no ':'; empty when there is none.
std::string user_secret(const std::string& text) {
    bool where_parsed = false;
    std::size_t at = user_part_end(text, where_parsed);
    if (at == std::string::npos) return std::string();
    std::size_t from = text.find("://") + 3;
    std::size_t colon = text.find(':', from);
    if (colon != std::string::npos && colon < at) from = colon + 1;
    return text.substr(from, at - from);
}

// Letters become 'q', digits '7'; the rest stays.
std::string scrub(std::string s) {
    for (char& c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            c = 'q';
        else if (c >= '0' && c <= '9')
            c = '7';
    }
    return s;
}

void check_masking(const std::string& text, const std::string& input) {
    std::string masked = mask_url(text);
    if (mask_url(masked) != masked) fail("masking is not idempotent", input);
    bool where_parsed = false;
    std::size_t at = user_part_end(text, where_parsed);
    if (at == std::string::npos) {
        if (masked != text) fail("text without a user part was changed", input);
        return;
    }
    if (user_secret(masked) != "***") fail("the masked text's user part is not ***", input);
    // What follows the user part stays as it was.
    std::string tail = text.substr(at);
    if (masked.size() < tail.size() || masked.compare(masked.size() - tail.size(), tail.size(),
                                                      tail) != 0)
        fail("masking changed more than the user part", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = input.find('\x01', start);
        fields.push_back(input.substr(start, sep == std::string::npos ? sep : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    std::string name = fields[0];
    if (name.find('\0') != std::string::npos) return 0;  // not a C string
    environment.clear();
    for (std::size_t i = 1; i < fields.size() && i <= 6; ++i) {
        if (fields[i].find('\0') != std::string::npos) return 0;
        environment[variables[i - 1]] = fields[i];
    }

    check_masking(name, input);
    if (environment.count("AWS_ENDPOINT_URL") != 0)
        check_masking(environment["AWS_ENDPOINT_URL"], input);

    remote_location loc;
    const status resolved = resolve_location(name.c_str(), fake_env, loc);
    const status_code code = resolved.code;
    const std::string& reason = resolved.detail;
    if (!is_remote_name(name.c_str())) {
        if (code != status_code::ok || loc.remote) fail("a local name is not local", input);
        return 0;
    }
    if (loc.shown_name != mask_url(name)) {
        // A URL refused for a '#' or for a second '@' before its path shows
        // nothing of what comes before its last '@'.
        const std::size_t host = name.find("://") + 3, last_at = name.rfind('@');
        const bool refused_unshown = code == status_code::bad_url && last_at != std::string::npos &&
                                     last_at > host &&
                                     loc.shown_name == name.substr(0, host) + "***" + name.substr(last_at);
        if (!refused_unshown) fail("the shown name is not the masked name", input);
    }

    const char* first_control = nullptr;
    for (const char* v : variables) {
        auto found = environment.find(v);
        if (found != environment.end() && has_control(found->second)) {
            first_control = v;
            break;
        }
    }
    if (first_control != nullptr &&
        (code != status_code::bad_variable || reason.rfind(first_control, 0) != 0))
        fail("a control character in a variable was not refused by its name", input);

    if (code != status_code::ok) {
        if (reason.empty() || has_control(reason)) fail("a reason that is not one line", input);
        // The same input with other letters and digits in the secrets and
        // in the URL's password (of the same kinds, so parsed the same way)
        // gives the same reason: none of them is in it.
        std::map<std::string, std::string> scrubbed = environment;
        for (const char* v : {"AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
            auto found = scrubbed.find(v);
            if (found != scrubbed.end()) found->second = scrub(found->second);
        }
        std::string other_name = name;
        bool where_parsed = false;
        std::size_t at = user_part_end(name, where_parsed);
        std::string password = user_secret(name);
        if (!password.empty())
            other_name = name.substr(0, at - password.size()) + scrub(password) + name.substr(at);
        environment.swap(scrubbed);
        remote_location other;
        const status other_resolved = resolve_location(other_name.c_str(), fake_env, other);
        environment.swap(scrubbed);
        if (other_resolved.code != code || other_resolved.detail != reason)
            fail("a reason depends on a secret, a token or a password", input);
        return 0;
    }
    if (has_control(loc.url)) fail("a resolved URL with a control character", input);
    if (loc.authenticate) {
        std::string canonical;
        if (!canonical_query_url(loc.url, canonical).ok() || canonical != loc.url)
            fail("a signed URL whose query is not canonical", input);
    }
    if (name.rfind("s3://", 0) == 0 && loc.url.find_first_of("?#") != std::string::npos)
        fail("an s3:// name that leads to a query or a fragment", input);
    return 0;
}
