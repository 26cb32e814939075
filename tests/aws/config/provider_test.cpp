// The refreshing credentials cache: when it fetches, what it falls back to, and that
// concurrent callers share one fetch.
#include "aws/config/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kel::aws {
namespace {

using namespace std::chrono_literals;

// A controllable clock and source. Changing now, lifetime or failing changes what later provider
// calls see.
struct CacheRig {
  TimePoint now = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);
  int fetches = 0;
  std::optional<std::chrono::seconds> lifetime = 1h;  // of each fetched set; none: no expiry
  bool failing = false;

  // Both lambdas capture this, so the rig must outlive the provider it returns.
  CredentialsProvider provider() {
    return caching_provider(
        [this]() -> Result<Credentials> {
          ++fetches;
          if (failing) return fail("source down");
          Credentials c;
          // The key id carries the fetch count, showing which fetch is being served.
          c.access_key_id = "AK" + std::to_string(fetches);
          c.secret_access_key = "s";
          if (lifetime) c.expiration = now + *lifetime;
          return c;
        },
        [this] { return now; });
  }
};

// With a one-hour lifetime, 6 minutes remain after 54 minutes and the cache answers. At 55m01s
// only 4m59s remain, so a new fetch runs.
TEST(CredentialsCache, KeepsCredentialsUntilFiveMinutesBeforeExpiry) {
  CacheRig rig;
  auto p = rig.provider();
  EXPECT_EQ(p()->access_key_id, "AK1");
  rig.now += 54min;
  EXPECT_EQ(p()->access_key_id, "AK1");
  rig.now += 1min + 1s;  // 4m59s left
  EXPECT_EQ(p()->access_key_id, "AK2");
  EXPECT_EQ(rig.fetches, 2);
}

TEST(CredentialsCache, CredentialsWithoutExpiryAreKeptForGood) {
  CacheRig rig;
  rig.lifetime.reset();
  auto p = rig.provider();
  ASSERT_TRUE(p());
  rig.now += 24h * 365;
  EXPECT_EQ(p()->access_key_id, "AK1");
  EXPECT_EQ(rig.fetches, 1);
}

// At 57 minutes, 3 remain: a refresh is tried, fails, and the old set is returned. At 61 minutes
// the set has expired, so the fetch error itself is returned.
TEST(CredentialsCache, FailedRefreshFallsBackOnlyWhileTheOldSetIsValid) {
  CacheRig rig;
  auto p = rig.provider();
  ASSERT_TRUE(p());
  rig.failing = true;
  rig.now += 57min;  // inside the margin, not yet expired
  auto r = p();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_key_id, "AK1");
  rig.now += 4min;  // expired
  r = p();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "source down");
}

// A failure is not remembered: the next call fetches again.
TEST(CredentialsCache, ErrorsAreNotCached) {
  CacheRig rig;
  rig.failing = true;
  auto p = rig.provider();
  EXPECT_FALSE(p());
  rig.failing = false;
  EXPECT_TRUE(p());
  EXPECT_EQ(rig.fetches, 2);
}

// Without a clock argument the default one is used. Eight copies, each called on its own thread,
// cause one fetch, so copies share one cache.
TEST(CredentialsCache, CopiesAndConcurrentCallersShareOneFetch) {
  std::atomic<int> fetches{0};
  auto p = caching_provider([&]() -> Result<Credentials> {
    ++fetches;
    std::this_thread::sleep_for(20ms);  // keeps the others waiting on the fetch
    return Credentials{"AK", "s", std::nullopt, std::nullopt, "test"};
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    auto copy = p;
    threads.emplace_back([copy, &ok] { ok += copy().has_value() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(fetches, 1);
}

}  // namespace
}  // namespace kel::aws
