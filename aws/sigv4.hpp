// AWS Signature Version 4 as pure functions of the request, the credentials and the time,
// and a cache of signing keys per day, region and service.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "aws/credentials.hpp"
#include "aws/crypto.hpp"
#include "aws/http.hpp"
#include "aws/time_format.hpp"

namespace kel::aws::sigv4 {

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct Scope {
  std::string region{};
  std::string service{};  // "s3", "sts"
};

// The canonical request. `request.path` is used as it stands (already encoded once, "//" and
// ".." kept, the way S3 wants it); the query is canonicalised; every header of the request
// is signed except User-Agent and Expect, plus Host from `request.host`.
struct CanonicalRequest {
  std::string text{};
  std::string signed_headers{};  // "host;x-amz-date"
};
CanonicalRequest canonical_request(const http::Request& request, std::string_view payload_hash);

// "20240102" from the time of signing.
std::string date_stamp(TimePoint now);
std::string credential_scope(std::string_view date, const Scope& scope);
std::string string_to_sign(TimePoint now, const Scope& scope, std::string_view canonical_text);

Digest derive_signing_key(std::string_view secret_access_key, std::string_view date,
                          const Scope& scope);

// The Authorization header value, with the signing key already derived for `now`'s day.
std::string authorization(const http::Request& request, std::string_view payload_hash,
                          std::string_view access_key_id, const Digest& signing_key,
                          const Scope& scope, TimePoint now);

// The headers that signing adds, in this order: x-amz-date, x-amz-content-sha256 (when
// `content_sha256_header`, as S3 wants), x-amz-security-token (with a session token) and
// Authorization last, computed over the request with the others already in place.
http::Headers signing_headers(const http::Request& request, std::string_view payload_hash,
                              bool content_sha256_header, const Credentials& credentials,
                              const Digest& signing_key, const Scope& scope, TimePoint now);

// Signing keys change once a day per secret, region and service: keep the latest few.
class SigningKeyCache {
 public:
  Digest get(const Credentials& credentials, std::string_view date, const Scope& scope);

 private:
  struct Entry {
    Digest secret_fingerprint;
    std::string date, region, service;
    Digest key;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kel::aws::sigv4
