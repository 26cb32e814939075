// The caching credentials provider.
#include "aws/config/provider.hpp"

#include <memory>

namespace kel::aws {

CredentialsCache::CredentialsCache(Fetch fetch, ClockFn now, std::chrono::seconds refresh_margin)
    : fetch_(std::move(fetch)), now_(std::move(now)), margin_(refresh_margin) {}

Result<Credentials> CredentialsCache::get() {
  std::lock_guard lock(mutex_);
  auto now = now_();
  // Cached credentials that are still outside the refresh margin are returned without a fetch;
  // otherwise a fetch runs while the lock is held, so other callers wait for it.
  if (cached_ && !cached_->expires_within(now, margin_)) return *cached_;
  auto fresh = fetch_();
  if (fresh) {
    cached_ = *fresh;
    return fresh;
  }
  // After a failed fetch, credentials inside the margin but not yet expired are still served;
  // expired ones are dropped and the fetch error is returned.
  if (cached_ && !cached_->expires_within(now, std::chrono::seconds(0))) return *cached_;
  cached_.reset();
  return fresh;
}

CredentialsProvider caching_provider(CredentialsCache::Fetch fetch, ClockFn now,
                                     std::chrono::seconds refresh_margin) {
  auto cache = std::make_shared<CredentialsCache>(std::move(fetch), std::move(now), refresh_margin);
  // std::function needs a copyable callable and the cache holds a mutex, so the lambda captures a
  // shared_ptr and all copies share one cache.
  return [cache] { return cache->get(); };
}

}  // namespace kel::aws
