// AWS Signature Version 4 for S3 requests, recomputed by the tests from the
// headers a server logged (SHA-256 and HMAC from OpenSSL's libcrypto).
#pragma once

#include <map>
#include <string>

namespace remote_testing {

std::string sha256_hex(const std::string& data);

struct parsed_authorization {
    std::string key_id, date, region, service, signed_headers, signature;
};

// Parses "AWS4-HMAC-SHA256 Credential=K/D/R/S/aws4_request,
// SignedHeaders=a;b, Signature=HEX" (with or without spaces after commas).
bool parse_authorization(const std::string& header, parsed_authorization& out);

// The signature of a request without a query string whose signed headers
// (lower-case names) have the values in `headers`; empty when a signed
// header is missing from `headers`.
std::string sigv4_signature(const std::string& secret, const std::string& method,
                            const std::string& uri, const parsed_authorization& auth,
                            const std::map<std::string, std::string>& headers,
                            const std::string& amz_date, const std::string& payload_hash);

}  // namespace remote_testing
