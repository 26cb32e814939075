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
#include <optional>
#include <random>
#include <stdexcept>

#include "tests/support/gateway.hpp"
#include "tests/support/server_slot.hpp"
#include "tests/support/spawn.hpp"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// A function-local static, so the language runs make() once, on first use, even across threads;
// the lambda is how the slot starts a gateway, converting the Gateway pointer to its RunningServer
// base.
detail::ServerSlot& gateway_slot() {
  static detail::ServerSlot& slot =
      detail::ServerSlot::make([]() -> Result<std::unique_ptr<detail::RunningServer>> {
        auto gateway = detail::Gateway::start();
        if (!gateway) return fail(gateway.error());
        return std::unique_ptr<detail::RunningServer>(std::move(*gateway));
      });
  return slot;
}

// Keeps lower-cased letters and digits, collapses every run of other characters to one '-' with
// none leading, prefixes "b" to reserved starts, trims to fit 63 characters with the suffix and
// drops trailing dashes. The suffix joins a per-program counter and a random 24-bit salt: "My
// Test_1" becomes "my-test-1-1-" plus six hex digits.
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
  // The suffix holds at most 18 characters (two dashes, up to ten counter digits, six hex digits),
  // so at least 45 remain for the stem.
  size_t room = 63 - std::strlen(suffix);
  if (name.size() > room) name.resize(room);
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "bucket";
  return name + suffix;
}

}  // namespace

// The slot decides whether a gateway must be started; a failed start fails the test at `where`.
const S3Server& s3_server(std::source_location where) {
  return gateway_slot().get(where);
}

void stop_s3_server() {
  gateway_slot().stop();
}

const S3Server& restart_s3_server(std::source_location where) {
  return gateway_slot().restart(where);
}

EnvVars s3_env(std::source_location where) {
  return s3_env(s3_server(where));
}

// The config and credentials files point at /dev/null so that no user's ~/.aws settings reach the
// client.
EnvVars s3_env(const S3Server& server) {
  return {
      {"S3_ENDPOINT", server.s3_endpoint},          {"STS_ENDPOINT", server.sts_endpoint},
      {"AWS_ACCESS_KEY_ID", server.access_key},     {"AWS_SECRET_ACCESS_KEY", server.secret_key},
      {"AWS_DEFAULT_REGION", server.region},        {"STS_ROLE_ARN", server.role_arn},
      {"STS_ROLE2_ARN", server.role2_arn},          {"AWS_CONFIG_FILE", "/dev/null"},
      {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
  };
}

std::string make_bucket(const std::string& stem, std::source_location where) {
  return make_bucket(s3_server(where), stem, where);
}

// Creates the bucket with a signed curl PUT; -w appends a newline and the HTTP code, so success
// needs curl status 0 and stdout ending in "\n200", within 120 seconds.
std::string make_bucket(const S3Server& server, const std::string& stem,
                        std::source_location where) {
  std::string name = bucket_name(stem);
  // A stopped server leaves an empty record behind.
  std::filesystem::path config = server.curl_config;
  // An empty curl_config marks a stopped server, so the test fails here before curl is run.
  if (config.empty()) detail::fail_test_now("the S3 server stopped while a bucket was made", where);
  auto r = detail::run_process_for({"curl", "-K", config.string(), "-X", "PUT", "-w",
                                    "\n%{http_code}", server.s3_endpoint + "/" + name},
                                   {}, 120s);
  if (r.status != 0 || !r.out.ends_with("\n200")) {
    detail::fail_test_now("cannot create bucket " + name + " (curl status " +
                              std::to_string(r.status) + "): " + r.out + r.err,
                          where);
  }
  return name;
}

}  // namespace kel::testing
