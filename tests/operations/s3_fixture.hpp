// What the server tests of S3Manager share: connections configured through the environment
// the way a user configures them, files of patterned bytes, and progress recorders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "operations/s3.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing {

// Every report of one operation, in order.
struct Recorder {
  std::shared_ptr<std::vector<std::uint64_t>> values =
      std::make_shared<std::vector<std::uint64_t>>();
  ProgressCallback callback =
      std::make_shared<ProgressReporter>([v = values](std::uint64_t n) { v->push_back(n); });
};

// Bytes that no text conversion leaves alone.
inline std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// The user's side for `srv`: keys in the environment, STS reached through AWS_ENDPOINT_URL_STS,
// no shared files, no instance metadata. The variables stay set while `env` holds them.
inline void use_server(const S3Server& srv, std::vector<std::unique_ptr<ScopedEnv>>& env) {
  auto set = [&](const std::string& name, std::optional<std::string> value) {
    env.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  set("AWS_ACCESS_KEY_ID", srv.access_key);
  set("AWS_SECRET_ACCESS_KEY", srv.secret_key);
  set("AWS_ENDPOINT_URL_STS", srv.sts_endpoint);
  set("AWS_CONFIG_FILE", "/dev/null");
  set("AWS_SHARED_CREDENTIALS_FILE", "/dev/null");
  set("AWS_EC2_METADATA_DISABLED", "true");
  for (const char* name : {"AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_ENDPOINT_URL",
                           "AWS_ENDPOINT_URL_S3", "AWS_REGION", "AWS_DEFAULT_REGION"}) {
    set(name, std::nullopt);
  }
}

// A connection to `bucket` on `srv`. Role credentials are accepted only by the gateway that
// also serves STS, so connections through a role chain address that one.
inline S3Manager connect_to(const S3Server& srv, const std::string& bucket,
                            std::vector<std::string> chain = {},
                            std::optional<std::string> endpoint = std::nullopt) {
  if (!endpoint) endpoint = chain.empty() ? srv.s3_endpoint : srv.sts_endpoint;
  Result<S3Manager> m =
      S3Manager::create(bucket, std::move(chain), "default", srv.region, endpoint, true);
  if (!m) ADD_FAILURE() << m.error().report();
  return m ? std::move(*m) : S3Manager{};
}

// The running test's name, a stem for the buckets it makes.
inline std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Tests on the loopback gateway, connected the way a user connects.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { use_server(s3_server(), env_); }

  void set(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  static S3Manager connect(const std::string& bucket, std::vector<std::string> chain = {},
                           std::optional<std::string> endpoint = std::nullopt) {
    return connect_to(s3_server(), bucket, std::move(chain), std::move(endpoint));
  }

  static std::string current_test() { return test_name(); }

  std::vector<std::unique_ptr<ScopedEnv>> env_;
  TempDir dir_;
};

}  // namespace kel::testing
