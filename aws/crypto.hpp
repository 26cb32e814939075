// The digests SigV4 needs, over OpenSSL: SHA-256 (whole or streamed) and HMAC-SHA-256; and
// MD5, which S3 checks a body against when the request carries its Content-MD5.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace kel::aws {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data);
Digest hmac_sha256(std::string_view key, std::string_view data);

using Md5Digest = std::array<unsigned char, 16>;
// None where the crypto library offers no MD5 (a FIPS-only configuration).
std::optional<Md5Digest> md5(std::string_view data);

// SHA-256 over data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline std::string_view as_text(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace kel::aws
