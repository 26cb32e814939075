// AWS credentials as every part of the AWS layer passes them around, and the providers that
// hand them to the clients before each request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "aws/time_format.hpp"
#include "platform/error.hpp"

namespace kel::aws {

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::optional<std::string> session_token{};
  std::optional<TimePoint> expiration{};
  std::string provider_name{};  // where they came from, e.g. "Environment", "AssumeRole"

  // True when the credentials expire within `margin` of `now`.
  bool expires_within(std::chrono::system_clock::time_point now, std::chrono::seconds margin) const;
};

// Asked for credentials before every attempt of every request, from any thread at once, so a
// refreshing provider can swap them in; it should answer from a cache when it can. An empty
// provider means anonymous requests, sent unsigned.
using CredentialsProvider = std::function<Result<Credentials>()>;

// A provider that always answers the same credentials.
CredentialsProvider fixed_credentials(Credentials credentials);

}  // namespace kel::aws
