// Where a result file lives: a local path, or an object reached over
// HTTP(S) (an http(s):// URL, or s3://BUCKET/KEY mapped to its endpoint),
// with the credentials that sign the requests.
#pragma once

#include <string>

#include "base/status.h"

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
    // Certificates to trust instead of the system's: a bundle file or a
    // directory, from the first of AWS_CA_BUNDLE, CURL_CA_BUNDLE,
    // SSL_CERT_FILE, SSL_CERT_DIR that is set (named in ca_variable); the
    // other is then empty and not used, nor are the system's. With none of
    // them set, RESQUERY_DEFAULT_CA_FILE or RESQUERY_DEFAULT_CA_DIR stands
    // for the system's store (for the tests, which cannot change it).
    std::string ca_file;
    std::string ca_dir;
    const char* ca_variable = nullptr;
};

// True for names the tool opens remotely: beginning with http://, https://
// or s3:// (the scheme in lower case, as written by the tools of the trade).
bool is_remote_name(const char* h5_file);

// `text` with the password of a URL's user:password@ part replaced by ***
// (and a user name without password, which may be a token, too). The user
// part runs up to the last '@' before the host, whatever it holds: a
// password with '/', '?', '#' or '@' in it is masked whole. Text without
// scheme:// or without a user part comes back unchanged.
std::string mask_url(const std::string& text);

// The end of a URL's user part: the index of the '@' that ends it, or npos
// when `text` has none. Also says whether that '@' stands where a URL
// parser finds it (before the first '/', '?' or '#' after scheme://): when
// not, the parser would take part of the password for the host.
std::size_t user_part_end(const std::string& text, bool& where_parsed);

// The query string of `url` in the canonical form of AWS Signature Version
// 4 (pairs sorted, names and values percent-encoded the one way, "acl"
// written "acl="), so that the request sent is the request signed. Fails
// with bad_url and its reason for a query that cannot be told one way (a
// malformed %-escape, a '+'). A URL without a query comes back unchanged.
[[nodiscard]] status canonical_query_url(const std::string& url, std::string& out);

// Resolves `h5_file` with the environment read through `env`. For a local
// name: loc.remote is false and the status ok. Otherwise fills loc; on a
// failure: bad_url (s3:// without a bucket or key, an http URL without host,
// an AWS_ENDPOINT_URL that is not a plain base URL), bad_credentials (one of
// the key pair missing, values too long) or bad_variable (a control
// character in an AWS_* value), with a one-line reason without secrets in
// `detail`.
[[nodiscard]] status resolve_location(const char* h5_file, env_reader env, remote_location& loc);

}  // namespace resquery
