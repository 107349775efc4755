/*
 * Rebuilds the signature of an S3 request so that it can be compared with the one in the request's
 * Authorization header. The header is first split into credential scope, signed header names and
 * signature. Those parts, with the secret and the header values, then make up the canonical
 * request, the string to sign and the derived key. Parsing comes first because the date, region,
 * service and header order of the computation are taken from its result.
 */
#include "sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace remote_testing {

namespace {

// Gives two digits per byte, high half first: 0xaf picks index 10, 'a', then 15, 'f'. Unsigned
// bytes keep the index from going negative.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Returns the 32 raw digest bytes, not hex, because the result is the key of the next round.
std::string hmac(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Empty when the label is absent; when `end` does not follow, the rest of the string, as for the
// last field of a header.
std::string after(const std::string& s, const std::string& label, char end) {
    std::size_t at = s.find(label);
    if (at == std::string::npos) return std::string();
    at += label.size();
    std::size_t stop = s.find(end, at);
    return s.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
}

}  // namespace

std::string sha256_hex(const std::string& data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return hex(out, sizeof out);
}

// `out` is filled along the way, so some fields may be set even when the result is false.
bool parse_authorization(const std::string& header, parsed_authorization& out) {
    if (header.compare(0, 17, "AWS4-HMAC-SHA256 ") != 0) return false;
    std::string credential = after(header, "Credential=", ',');
    out.signed_headers = after(header, "SignedHeaders=", ',');
    out.signature = after(header, "Signature=", ',');
    std::string parts[5];
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        std::size_t slash = credential.find('/', start);
        parts[i] = credential.substr(start, slash == std::string::npos ? slash : slash - start);
        // Only the fifth part may lack a slash after it; fewer than five parts is a refusal.
        if (slash == std::string::npos && i < 4) return false;
        start = slash + 1;
    }
    out.key_id = parts[0];
    out.date = parts[1];
    out.region = parts[2];
    out.service = parts[3];
    // A SHA-256 digest of 32 bytes makes 64 hex digits.
    return parts[4] == "aws4_request" && !out.signed_headers.empty() && out.signature.size() == 64;
}

std::string sigv4_signature(const std::string& secret, const std::string& method,
                            const std::string& uri, const parsed_authorization& auth,
                            const std::map<std::string, std::string>& headers,
                            const std::string& amz_date, const std::string& payload_hash) {
    // The second line feed ends an empty query string line.
    std::string canonical = method + "\n" + uri + "\n\n";
    std::size_t start = 0;
    while (start <= auth.signed_headers.size()) {
        std::size_t semi = auth.signed_headers.find(';', start);
        std::string name = auth.signed_headers.substr(
            start, semi == std::string::npos ? std::string::npos : semi - start);
        // Headers are added in the order the signer listed them, since another order would hash
        // differently.
        auto found = headers.find(name);
        if (found == headers.end()) return std::string();
        canonical += name + ":" + found->second + "\n";
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    canonical += "\n" + auth.signed_headers + "\n" + payload_hash;
    std::string scope = auth.date + "/" + auth.region + "/" + auth.service + "/aws4_request";
    std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical);
    // Each round's output keys the next, so the order date, region, service, terminator is fixed.
    std::string key = hmac("AWS4" + secret, auth.date);
    key = hmac(key, auth.region);
    key = hmac(key, auth.service);
    key = hmac(key, "aws4_request");
    std::string sig = hmac(key, to_sign);
    return hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

}  // namespace remote_testing
