// The STS client: AssumeRole (signed with the caller's credentials) and
// AssumeRoleWithWebIdentity (unsigned), each answering the temporary credentials.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "aws/credentials.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "aws/service.hpp"

namespace kel::aws::sts {

struct StsClientConfig {
  std::string region{};
  CredentialsProvider credentials{};
  // The regional endpoint https://sts.<region>.amazonaws.com when unset.
  std::optional<std::string> endpoint_url{};
  RetryPolicy retry{};
  http::Options http{};
};

struct AssumeRoleRequest {
  std::string role_arn{};
  std::string role_session_name{};
  std::optional<int> duration_seconds{};
  std::optional<std::string> external_id{};
};

struct AssumeRoleWithWebIdentityRequest {
  std::string role_arn{};
  std::string role_session_name{};
  std::string web_identity_token{};
  std::optional<int> duration_seconds{};
};

class StsClient {
 public:
  static std::shared_ptr<StsClient> create(StsClientConfig config);
  explicit StsClient(StsClientConfig config);

  // Credentials with provider name "AssumedRole" and the answer's expiration. An answer
  // without credentials is a "response error".
  Result<Credentials> assume_role(const AssumeRoleRequest& request,
                                  std::stop_token stop = {}) const;
  // Provider name "WebIdentityToken".
  Result<Credentials> assume_role_with_web_identity(const AssumeRoleWithWebIdentityRequest& request,
                                                    std::stop_token stop = {}) const;

 private:
  Result<std::string> call(std::string body, bool anonymous, std::stop_token stop) const;

  StsClientConfig config_;
  ServiceClient service_;
};

// Reads the credentials out of an <AssumeRoleResponse> or <AssumeRoleWithWebIdentityResponse>
// (with or without the STS namespace).
Result<Credentials> parse_credentials_answer(std::string_view body, std::string_view action,
                                             std::string provider_name);

}  // namespace kel::aws::sts
