// The refreshing credentials provider of the loader: a cache in front of a credential source,
// handed to the clients as a CredentialsProvider (aws/credentials.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "aws/config/services.hpp"
#include "aws/credentials.hpp"
#include "platform/error.hpp"

namespace kel::aws {

// Fetches credentials once and keeps them until they come within `refresh_margin` of their
// expiry; credentials without an expiry are kept for good. A failed refresh falls back to the
// kept credentials while they have not yet expired. Fetches are serialised, so concurrent
// callers wait for one fetch instead of starting their own.
class CredentialsCache {
 public:
  using Fetch = std::function<Result<Credentials>()>;
  static constexpr std::chrono::seconds kDefaultRefreshMargin{5 * 60};

  explicit CredentialsCache(
      Fetch fetch, ClockFn now = [] { return std::chrono::system_clock::now(); },
      std::chrono::seconds refresh_margin = kDefaultRefreshMargin);

  // Safe to call from several threads at once.
  Result<Credentials> get();

 private:
  Fetch fetch_;
  ClockFn now_;
  std::chrono::seconds margin_;
  std::mutex mutex_;
  std::optional<Credentials> cached_;
};

// A provider whose copies share one CredentialsCache over `fetch`.
CredentialsProvider caching_provider(
    CredentialsCache::Fetch fetch, ClockFn now = [] { return std::chrono::system_clock::now(); },
    std::chrono::seconds refresh_margin = CredentialsCache::kDefaultRefreshMargin);

}  // namespace kel::aws
