// SHA-256, HMAC-SHA-256 and MD5 through OpenSSL's EVP interface.
#include "aws/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

namespace kel::aws {

// Holds the EVP digest context, which the constructor creates and the destructor frees.
struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  // Any OpenSSL failure is reported as std::bad_alloc.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return out;
}

Digest hmac_sha256(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  // HMAC takes the key length as an int.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &len) == nullptr) {
    throw std::bad_alloc();
  }
  return out;
}

std::optional<Md5Digest> md5(std::string_view data) {
  Md5Digest out{};
  unsigned int len = 0;
  // Also none when the reported length is not 16, so a caller never gets a partly filled digest.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != out.size()) {
    return std::nullopt;
  }
  return out;
}

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    // EVP_MD_CTX_free ignores a null pointer, so this also covers a failed allocation of the
    // context.
    EVP_MD_CTX_free(impl_->ctx);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

Digest Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  // Re-initialising after the final step lets the same object hash a new stream without being
  // rebuilt.
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  return out;
}

}  // namespace kel::aws
