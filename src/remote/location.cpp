#include "remote/location.h"

#include <cstring>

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
std::string encode_key(const std::string& key) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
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

}  // namespace

bool is_remote_name(const char* h5_file) {
    return std::strncmp(h5_file, "http://", 7) == 0 || std::strncmp(h5_file, "https://", 8) == 0 ||
           std::strncmp(h5_file, "s3://", 5) == 0;
}

std::string mask_url(const std::string& text) {
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return text;
    std::size_t authority = scheme_end + 3;
    std::size_t authority_end = text.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = text.size();
    std::size_t at = text.rfind('@', authority_end);
    if (at == std::string::npos || at < authority) return text;
    std::size_t colon = text.find(':', authority);
    std::string masked = text.substr(0, authority);
    if (colon != std::string::npos && colon < at)
        masked += text.substr(authority, colon - authority) + ":***";
    else
        masked += "***";
    return masked + text.substr(at);
}

int resolve_location(const char* h5_file, env_reader env, remote_location& loc,
                     std::string& reason) {
    loc = remote_location{};
    if (!is_remote_name(h5_file)) return location_ok;
    loc.remote = true;
    std::string name = h5_file;
    loc.shown_name = mask_url(name);

    if (starts_with(name, "s3://")) {
        std::size_t slash = name.find('/', 5);
        if (slash == std::string::npos || slash == 5 || slash + 1 == name.size()) {
            reason = "An s3:// name needs a bucket and a key: s3://BUCKET/KEY";
            return location_bad_url;
        }
        std::string bucket = name.substr(5, slash - 5);
        if (!valid_bucket(bucket)) {
            reason = "An s3:// bucket name has letters, digits, '.', '-' and '_' only: "
                     "s3://BUCKET/KEY";
            return location_bad_url;
        }
        if (has_dot_part(name.substr(slash + 1))) {
            reason = "An s3:// key with a part '.' or '..' would reach another object: "
                     "s3://BUCKET/KEY";
            return location_bad_url;
        }
        std::string key = encode_key(name.substr(slash + 1));
        std::string region = env_value(env, "AWS_REGION");
        if (region.empty()) region = env_value(env, "AWS_DEFAULT_REGION");
        if (region.empty()) region = "us-east-1";
        if (!valid_region(region)) {
            reason = "AWS_REGION (or AWS_DEFAULT_REGION) is not a region name such as eu-north-1";
            return location_bad_url;
        }
        std::string endpoint = env_value(env, "AWS_ENDPOINT_URL");
        if (!endpoint.empty()) {
            while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
            if (!starts_with(endpoint, "http://") && !starts_with(endpoint, "https://")) {
                reason = "AWS_ENDPOINT_URL must begin with http:// or https://";
                return location_bad_url;
            }
            loc.url = endpoint + "/" + bucket + "/" + key;
        } else {
            loc.url = "https://" + bucket + ".s3." + region + ".amazonaws.com/" + key;
        }
    } else {
        std::size_t host = name.find("://") + 3;
        if (host >= name.size() || name[host] == '/') {
            reason = "A URL needs a host: http://HOST/PATH";
            return location_bad_url;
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
        return location_bad_credentials;
    }
    loc.authenticate = !loc.key_id.empty();
    if (loc.authenticate) {
        if (loc.key_id.size() > max_key_id_length || loc.secret.size() > max_secret_length ||
            loc.region.size() > max_region_length) {
            reason = "AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY or the region is longer than the "
                     "HDF5 library accepts (128, 128 and 32 characters)";
            return location_bad_credentials;
        }
    }
    return location_ok;
}

}  // namespace resquery
