// AWS credentials as every part of the AWS layer passes them around.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kel::aws {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::chrono::system_clock::time_point> expiration;
  std::string provider_name;  // where they came from, e.g. "Environment", "AssumeRole"

  // True when the credentials expire within `margin` of `now`.
  bool expires_within(std::chrono::system_clock::time_point now,
                      std::chrono::seconds margin) const;
};

}  // namespace kel::aws
