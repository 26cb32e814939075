// An application state whose "default" profile reaches a held S3 server (held_s3_server.hpp)
// with made-up keys, reading none of the user's AWS files.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "held_s3_server.hpp"
#include "tests/support/process.hpp"

namespace kel::testing {

class HeldServerAppFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    const std::pair<const char*, const char*> vars[] = {
        {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},  {"AWS_SECRET_ACCESS_KEY", "secret"},
        {"AWS_CONFIG_FILE", "/dev/null"},      {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
        {"AWS_EC2_METADATA_DISABLED", "true"},
    };
    for (const auto& [name, value] : vars) {
      scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    credentials("[default]\n");
  }
  void TearDown() override {
    scoped_.clear();
    AppFixture::TearDown();
  }

  // The server's bucket "pictures", path-style, as the configuration of "default".
  void configure_held_bucket(const HeldS3Server& server) {
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":"pictures",)"
                         R"("region":"us-east-1","endpoint_url":")" +
                             server.endpoint() + R"(","path_style":true}]}]})");
  }

  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

}  // namespace kel::testing
