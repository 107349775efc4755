// Where a result file lives: a local path, or an object reached over
// HTTP(S) (an http(s):// URL, or s3://BUCKET/KEY mapped to its endpoint),
// with the credentials that sign the requests.
#pragma once

#include <string>

namespace resquery {

// Reads one environment variable; nullptr when it is not set.
using env_reader = const char* (*)(const char* name);

// Limits of the library's S3 settings record (H5FD_ROS3_MAX_*_LEN).
constexpr std::size_t max_region_length = 32;
constexpr std::size_t max_key_id_length = 128;
constexpr std::size_t max_secret_length = 128;

struct remote_location {
    bool remote = false;      // false: a local path, opened as before
    std::string url;          // http(s) URL the requests go to
    std::string shown_name;   // the name as given, user:password@ masked
    std::string shown_url;    // url with user:password@ masked
    bool authenticate = false;
    std::string region;       // AWS_REGION, else AWS_DEFAULT_REGION, else us-east-1
    std::string key_id;       // AWS_ACCESS_KEY_ID
    std::string secret;       // AWS_SECRET_ACCESS_KEY: never printed
    std::string token;        // AWS_SESSION_TOKEN: never printed
};

// Status of resolve_location.
enum : int {
    location_ok = 0,
    location_bad_url = 1,          // s3:// without a bucket or key, an http URL without host
    location_bad_credentials = 2,  // one of the key pair missing, values too long
};

// True for names the tool opens remotely: beginning with http://, https://
// or s3:// (the scheme in lower case, as written by the tools of the trade).
bool is_remote_name(const char* h5_file);

// `text` with the password of a URL's user:password@ part replaced by ***
// (and a user name without password, which may be a token, too). Text
// without scheme:// or without @ before the path comes back unchanged.
std::string mask_url(const std::string& text);

// Resolves `h5_file` with the environment read through `env`. For a local
// name: loc.remote is false and the status 0. Otherwise fills loc; on a
// failure returns a nonzero status and a one-line reason without secrets.
[[nodiscard]] int resolve_location(const char* h5_file, env_reader env, remote_location& loc,
                                   std::string& reason);

}  // namespace resquery
