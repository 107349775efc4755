// The parsing of a result file's name into a local path or a remote location:
// URLs, s3:// names and their endpoint, and the credentials of the environment.
#include "remote/location.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace resquery {

namespace {

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A variable's value, empty when unset.
std::string env_value(env_reader env, const char* name) {
    const char* v = env(name);
    return v != nullptr ? std::string(v) : std::string();
}

// Percent-encodes the bytes of an object key that may not stand in a URL
// path as they are; '/' separates the key's parts and stays.
// Percent-encodes every byte but the unreserved ones (RFC 3986) and those of
// `also`.
std::string percent_encode(const std::string& text, const char* also) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' ||
                     (c != 0 && std::strchr(also, c) != nullptr);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// An object key in a path: its slashes stay.
std::string encode_key(const std::string& key) { return percent_encode(key, "/"); }

// A bucket name as S3 takes it, also the older names with capitals and
// underscores: it goes into a host name or the first part of a path, so
// nothing that could change where the request goes (':', '@', '#', '/', '?').
bool valid_bucket(const std::string& bucket) {
    if (bucket.empty() || bucket.size() > 255 || bucket == "." || bucket == "..") return false;
    for (unsigned char c : bucket) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A region name (eu-north-1, us-gov-west-1...): it goes into the host name.
bool valid_region(const std::string& region) {
    if (region.empty() || region.size() > max_region_length) return false;
    for (unsigned char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Whether a key has a part "." or "..", which the HTTP client would fold
// into the parts around it and so reach another object.
bool has_dot_part(const std::string& key) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = key.find('/', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "." || part == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Whether text[from, to) is a host with an optional port: a name or an
// IPv4 address (letters, digits, '.', '-', '_', '~', '%'), or an IPv6
// address in brackets, then ':' and digits or nothing.
bool is_host_and_port(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    std::size_t i = from;
    if (text[i] == '[') {
        std::size_t close = text.find(']', i);
        if (close == std::string::npos || close >= to) return false;
        for (std::size_t k = i + 1; k < close; ++k) {
            unsigned char c = static_cast<unsigned char>(text[k]);
            if (!(std::isxdigit(c) || c == ':' || c == '.' || c == '%')) return false;
        }
        i = close + 1;
    } else {
        for (; i < to && text[i] != ':'; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%'))
                return false;
        }
        if (i == from) return false;
    }
    if (i == to) return true;
    if (text[i] != ':') return false;
    for (++i; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Percent-encodes every byte but the unreserved ones (RFC 3986), as
// Signature Version 4 writes the names and values of a query.
std::string sigv4_encode(const std::string& text) { return percent_encode(text, ""); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the %-escapes of a query's name or value. False for a malformed
// escape and for a '+', which servers read as a space or as a plus sign.
bool decode_query_part(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') return false;
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Whether `value` has a byte that is a control character (below 0x20, or
// DEL): in a header it would end the line and start a header, or a
// request, of its own.
bool has_control(const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// The AWS variables read for a remote name, and where certificates to
// trust come from, in the order they are looked at.
const char* const checked_variables[] = {
    "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION",
    "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL", "AWS_CA_BUNDLE"};
const char* const ca_variables[] = {"AWS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE",
                                    "SSL_CERT_DIR"};
const char control_character[] =
    " has a control character in it (a line feed or a carriage return, as at the end of a "
    "value read from a file)";

}  // namespace

bool is_remote_name(const char* h5_file) {
    return std::strncmp(h5_file, "http://", 7) == 0 || std::strncmp(h5_file, "https://", 8) == 0 ||
           std::strncmp(h5_file, "s3://", 5) == 0;
}

std::size_t user_part_end(const std::string& text, bool& where_parsed) {
    where_parsed = false;
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return std::string::npos;
    std::size_t authority = scheme_end + 3;
    std::size_t parsed_end = text.find_first_of("/?#", authority);
    if (parsed_end == std::string::npos) parsed_end = text.size();
    if (parsed_end == authority) return std::string::npos;  // no authority at all
    // Where a URL parser puts it: the last '@' before the first '/', '?' or
    // '#', followed by a host.
    std::size_t at = parsed_end > authority ? text.rfind('@', parsed_end - 1) : std::string::npos;
    if (at != std::string::npos && at >= authority &&
        is_host_and_port(text, at + 1, parsed_end)) {
        where_parsed = true;
        return at;
    }
    // A '/', '?' or '#' in the password: the user part then runs on to a
    // later '@' followed by a host. After a plain host, a '/' or '?' starts
    // the path or the query, where an '@' is just a character; after
    // anything else (a port that is not a number, "user:pa"), and before a
    // '#' (a fragment has no use in a request), it is a password.
    bool plain = is_host_and_port(text, authority, parsed_end);
    if (plain && parsed_end < text.size() && text[parsed_end] != '#') return std::string::npos;
    for (at = text.rfind('@'); at != std::string::npos && at > parsed_end;
         at = text.rfind('@', at - 1)) {
        std::size_t host_end = text.find_first_of("/?#", at + 1);
        if (host_end == std::string::npos) host_end = text.size();
        if (is_host_and_port(text, at + 1, host_end)) return at;
    }
    return std::string::npos;
}

std::string mask_url(const std::string& text) {
    bool where_parsed = false;
    std::size_t at = user_part_end(text, where_parsed);
    if (at == std::string::npos) return text;
    std::size_t authority = text.find("://") + 3;
    std::size_t colon = text.find(':', authority);
    std::string masked = text.substr(0, authority);
    if (colon != std::string::npos && colon < at)
        masked += text.substr(authority, colon - authority) + ":***";
    else
        masked += "***";
    return masked + text.substr(at);
}

status canonical_query_url(const std::string& url, std::string& out) {
    std::size_t question = url.find('?');
    if (question == std::string::npos) {
        out = url;
        return status{};
    }
    // The fragment is never sent.
    std::size_t hash = url.find('#', question);
    std::string query = url.substr(question + 1, hash == std::string::npos
                                                     ? std::string::npos
                                                     : hash - question - 1);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        start = amp + 1;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string name, value;
        if (!decode_query_part(pair.substr(0, eq), name) ||
            (eq != std::string::npos && !decode_query_part(pair.substr(eq + 1), value))) {
            return failure_because(status_code::bad_url,
                                   "The query string of a signed URL has a '+' or a malformed "
                                   "%-escape: write a space as %20, a plus sign as %2B");
        }
        pairs.push_back({sigv4_encode(name), sigv4_encode(value)});
    }
    std::sort(pairs.begin(), pairs.end());
    out = url.substr(0, question);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        out += (i == 0 ? "?" : "&") + pairs[i].first + "=" + pairs[i].second;
    return status{};
}

namespace {

// resolve_location's work: the code, with the line that says why in `reason`.
status_code resolve(const char* h5_file, env_reader env, remote_location& loc,
                    std::string& reason) {
    loc = remote_location{};
    if (!is_remote_name(h5_file)) return status_code::ok;
    loc.remote = true;
    std::string name = h5_file;
    loc.shown_name = mask_url(name);

    // Every value checked before any is used; the message names the
    // variable, never its value.
    for (const char* variable : checked_variables) {
        if (has_control(env_value(env, variable))) {
            reason = std::string(variable) + control_character;
            return status_code::bad_variable;
        }
    }
    if (has_control(name)) {
        reason = "A URL with a control character in it (a line feed, a carriage return...)";
        return status_code::bad_url;
    }

    if (starts_with(name, "s3://")) {
        std::size_t slash = name.find('/', 5);
        if (slash == std::string::npos || slash == 5 || slash + 1 == name.size()) {
            reason = "An s3:// name needs a bucket and a key: s3://BUCKET/KEY";
            return status_code::bad_url;
        }
        std::string bucket = name.substr(5, slash - 5);
        if (!valid_bucket(bucket)) {
            reason = "An s3:// bucket name has letters, digits, '.', '-' and '_' only: "
                     "s3://BUCKET/KEY";
            return status_code::bad_url;
        }
        if (has_dot_part(name.substr(slash + 1))) {
            reason = "An s3:// key with a part '.' or '..' would reach another object: "
                     "s3://BUCKET/KEY";
            return status_code::bad_url;
        }
        std::string key = encode_key(name.substr(slash + 1));
        std::string region = env_value(env, "AWS_REGION");
        if (region.empty()) region = env_value(env, "AWS_DEFAULT_REGION");
        if (region.empty()) region = "us-east-1";
        if (!valid_region(region)) {
            reason = "AWS_REGION (or AWS_DEFAULT_REGION) is not a region name such as eu-north-1";
            return status_code::bad_url;
        }
        std::string endpoint = env_value(env, "AWS_ENDPOINT_URL");
        if (!endpoint.empty()) {
            while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
            if (!starts_with(endpoint, "http://") && !starts_with(endpoint, "https://")) {
                reason = "AWS_ENDPOINT_URL must begin with http:// or https://";
                return status_code::bad_url;
            }
            // The object's path is appended: a query or a fragment would
            // swallow it (and reach another object), a user part would be
            // sent to the store and shown.
            std::size_t host = endpoint.find("://") + 3;
            std::size_t host_end = endpoint.find('/', host);
            if (host_end == std::string::npos) host_end = endpoint.size();
            if (endpoint.find_first_of("?#@") != std::string::npos ||
                !is_host_and_port(endpoint, host, host_end)) {
                reason = "AWS_ENDPOINT_URL must be http(s)://HOST[:PORT][/PATH], without a "
                         "user@ part, '?' or '#'";
                return status_code::bad_url;
            }
            loc.url = endpoint + "/" + bucket + "/" + key;
        } else {
            loc.url = "https://" + bucket + ".s3." + region + ".amazonaws.com/" + key;
        }
    } else {
        std::size_t host = name.find("://") + 3;
        if (host >= name.size() || name[host] == '/') {
            reason = "A URL needs a host: http://HOST/PATH";
            return status_code::bad_url;
        }
        // A fragment means nothing for a file, and a '#' or a second '@' in
        // the authority makes it unclear where the password ends and the
        // host begins: HTTP clients and servers disagree. Nothing of such a
        // user part is shown.
        const std::size_t authority_end = std::min(name.find_first_of("/?", host), name.size());
        const bool hash = name.find('#') != std::string::npos;
        if (hash || std::count(name.begin() + static_cast<std::ptrdiff_t>(host),
                               name.begin() + static_cast<std::ptrdiff_t>(authority_end), '@') > 1) {
            const std::size_t last_at = name.rfind('@');
            if (last_at != std::string::npos && last_at > host)
                loc.shown_name = name.substr(0, host) + "***" + name.substr(last_at);
            reason = hash ? "A URL with a '#' in it: a fragment means nothing for a file (write "
                            "'#' in a password as %23)"
                          : "A URL with more than one '@' before its path: write an '@' of the "
                            "user or password as %40";
            return status_code::bad_url;
        }
        bool where_parsed = true;
        if (user_part_end(name, where_parsed) != std::string::npos && !where_parsed) {
            // The HTTP client would take part of the password for the host.
            reason = "A URL's user:password@ part must have its '/', '?' and '#' written "
                     "%2F, %3F and %23";
            return status_code::bad_url;
        }
        loc.url = name;
    }
    loc.shown_url = mask_url(loc.url);

    loc.key_id = env_value(env, "AWS_ACCESS_KEY_ID");
    loc.secret = env_value(env, "AWS_SECRET_ACCESS_KEY");
    loc.token = env_value(env, "AWS_SESSION_TOKEN");
    loc.region = env_value(env, "AWS_REGION");
    if (loc.region.empty()) loc.region = env_value(env, "AWS_DEFAULT_REGION");
    if (loc.region.empty()) loc.region = "us-east-1";
    if (loc.key_id.empty() != loc.secret.empty()) {
        reason = loc.key_id.empty() ? "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not"
                                    : "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not";
        return status_code::bad_credentials;
    }
    loc.authenticate = !loc.key_id.empty();
    // The region goes into the signature's scope, for every signed URL as
    // into the host name of an s3:// one.
    if (loc.authenticate && !valid_region(loc.region)) {
        reason = "AWS_REGION (or AWS_DEFAULT_REGION) is not a region name such as eu-north-1";
        return status_code::bad_url;
    }
    if (loc.authenticate) {
        if (loc.key_id.size() > max_key_id_length || loc.secret.size() > max_secret_length ||
            loc.region.size() > max_region_length) {
            reason = "AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY or the region is longer than the "
                     "HDF5 library accepts (128, 128 and 32 characters)";
            return status_code::bad_credentials;
        }
        // The request sent must be the request signed.
        std::string canonical;
        status query = canonical_query_url(loc.url, canonical);
        if (!query.ok()) {
            reason = query.detail;
            return query.code;
        }
        loc.url = canonical;
    }

    for (const char* variable : ca_variables) {
        std::string value = env_value(env, variable);
        if (value.empty()) continue;
        loc.ca_variable = variable;
        if (std::strcmp(variable, "SSL_CERT_DIR") == 0)
            loc.ca_dir = value;
        else
            loc.ca_file = value;
        break;
    }
    if (loc.ca_variable == nullptr) {
        loc.ca_file = env_value(env, "RESQUERY_DEFAULT_CA_FILE");
        if (loc.ca_file.empty()) loc.ca_dir = env_value(env, "RESQUERY_DEFAULT_CA_DIR");
    }
    return status_code::ok;
}

}  // namespace

status resolve_location(const char* h5_file, env_reader env, remote_location& loc) {
    std::string reason;
    status_code code = resolve(h5_file, env, loc, reason);
    return code == status_code::ok ? status{} : failure_because(code, reason);
}

}  // namespace resquery
