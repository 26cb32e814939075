// The process-wide gateway: started on demand, stopped at the end of the test program, and the
// buckets the tests work in.
#include "tests/support/s3_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include "tests/support/gateway.hpp"
#include "tests/support/spawn.hpp"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

struct State {
  std::mutex mutex;
  S3Server server;
  std::unique_ptr<detail::Gateway> gateway;
  // A failed start is not retried by every later test; a restart tries again.
  std::optional<std::string> failure;
  pid_t owner = getpid();
  bool stop_at_exit = false;
};

// Never destroyed, so that the exit handler still finds it after static destructors.
State& state() {
  static State* s = new State;
  return *s;
}

// Records a fatal failure at the caller's line, then leaves the test body by an exception (a
// test cannot go on without its server or bucket).
[[noreturn]] void fail_test_now(const std::string& message, std::source_location where) {
  [&] { GTEST_FAIL_AT(where.file_name(), static_cast<int>(where.line())) << message; }();
  throw std::runtime_error("the loopback S3 gateway is not usable (see the failure above)");
}

void stop_locked(State& s) {
  s.gateway.reset();
  s.server = S3Server{};
}

// Starts the gateway unless it runs; returns the failure text when it cannot.
std::optional<std::string> ensure_started_locked(State& s) {
  if (s.gateway) return std::nullopt;
  if (s.failure) return s.failure;
  if (!s.stop_at_exit) {
    std::atexit(stop_s3_server);
    s.stop_at_exit = true;
  }
  auto gateway = detail::Gateway::start();
  if (!gateway) {
    s.failure = gateway.error().report();
    return s.failure;
  }
  s.gateway = std::move(*gateway);
  s.server = s.gateway->info();
  return std::nullopt;
}

class StopAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { stop_s3_server(); }
};

[[maybe_unused]] ::testing::Environment* const stop_at_end =
    ::testing::AddGlobalTestEnvironment(new StopAtEnd);

std::string bucket_name(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}() & 0xffffffu;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%u-%06x", ++counter, salt);
  std::string name;
  for (unsigned char c : stem) {
    char lower = static_cast<char>(std::tolower(c));
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (keep) {
      name += lower;
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  if (name.starts_with("xn--") || name.starts_with("sthree-")) name.insert(0, "b");
  size_t room = 63 - std::strlen(suffix);
  if (name.size() > room) name.resize(room);
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "bucket";
  return name + suffix;
}

}  // namespace

const S3Server& s3_server(std::source_location where) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  auto failure = ensure_started_locked(s);
  lock.unlock();
  if (failure) fail_test_now(*failure, where);
  return s.server;
}

void stop_s3_server() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A forked child (a death test) must not stop its parent's gateway.
  if (s.owner != getpid()) return;
  stop_locked(s);
}

const S3Server& restart_s3_server(std::source_location where) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.owner == getpid()) stop_locked(s);
  s.failure.reset();
  auto failure = ensure_started_locked(s);
  lock.unlock();
  if (failure) fail_test_now(*failure, where);
  return s.server;
}

EnvVars s3_env(std::source_location where) {
  const S3Server& server = s3_server(where);
  return {
      {"S3_ENDPOINT", server.s3_endpoint},          {"STS_ENDPOINT", server.sts_endpoint},
      {"AWS_ACCESS_KEY_ID", server.access_key},     {"AWS_SECRET_ACCESS_KEY", server.secret_key},
      {"AWS_DEFAULT_REGION", server.region},        {"STS_ROLE_ARN", server.role_arn},
      {"STS_ROLE2_ARN", server.role2_arn},          {"AWS_CONFIG_FILE", "/dev/null"},
      {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
  };
}

std::string make_bucket(const std::string& stem, std::source_location where) {
  const S3Server& server = s3_server(where);
  std::string name = bucket_name(stem);
  std::filesystem::path config;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.gateway) config = s.gateway->curl_config();
  }
  if (config.empty()) fail_test_now("the S3 gateway stopped while a bucket was made", where);
  auto r = detail::run_process_for({"curl", "-K", config.string(), "-X", "PUT", "-w",
                                    "\n%{http_code}", server.s3_endpoint + "/" + name},
                                   {}, 120s);
  if (r.status != 0 || !r.out.ends_with("\n200")) {
    fail_test_now("cannot create bucket " + name + " (curl status " + std::to_string(r.status) +
                      "): " + r.out + r.err,
                  where);
  }
  return name;
}

}  // namespace kel::testing
