// An application state whose "default" profile reaches the loopback gateway the way a user's
// would: keys in the environment, bucket endpoints in the configuration file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::testing {

class GatewayAppFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    const S3Server& server = s3_server();
    const std::pair<const char*, std::string> vars[] = {
        {"AWS_ACCESS_KEY_ID", server.access_key},      {"AWS_SECRET_ACCESS_KEY", server.secret_key},
        {"AWS_ENDPOINT_URL_STS", server.sts_endpoint}, {"AWS_CONFIG_FILE", "/dev/null"},
        {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},  {"AWS_EC2_METADATA_DISABLED", "true"},
    };
    for (const auto& [name, value] : vars)
      scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
    credentials("[default]\n");
  }
  void TearDown() override {
    scoped_.clear();
    AppFixture::TearDown();
  }

  // Bucket configurations of the "default" profile, each reaching the gateway path-style, at
  // its own endpoint unless told another (a relay in front of it).
  void configure_gateway_buckets(const std::vector<std::string>& buckets,
                                 const std::string& endpoint = s3_server().s3_endpoint) {
    std::string list;
    for (const auto& b : buckets) {
      if (!list.empty()) list += ",";
      list += R"({"name":")" + b + R"(","region":"us-east-1","endpoint_url":")" + endpoint +
              R"(","path_style":true})";
    }
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[)" + list + "]}]}");
  }

  // Bucket configurations of the profiles "default" and "other": each bucket under the profile
  // given with it, all reaching the gateway path-style at `endpoint`.
  void configure_gateway_profiles(
      const std::vector<std::pair<std::string, std::string>>& profile_buckets,
      const std::string& endpoint = s3_server().s3_endpoint) {
    std::string profiles;
    for (const char* profile : {"default", "other"}) {
      std::string list;
      for (const auto& [owner, bucket] : profile_buckets) {
        if (owner != profile) continue;
        if (!list.empty()) list += ",";
        list += R"({"name":")" + bucket + R"(","region":"us-east-1","endpoint_url":")" + endpoint +
                R"(","path_style":true})";
      }
      if (!profiles.empty()) profiles += ",";
      profiles += R"({"name":")" + std::string(profile) + R"(","buckets":[)" + list + "]}";
    }
    write(config_file(), R"({"profiles":[)" + profiles + "]}");
  }

  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

}  // namespace kel::testing
