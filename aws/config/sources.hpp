// The credential sources of the loader's chain, each a function of the loaded context. A source
// yields credentials, none when it is not configured here (the chain goes on), or an error
// that names the source and ends the chain.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "aws/config/environment.hpp"
#include "aws/config/profile_files.hpp"
#include "aws/config/services.hpp"
#include "aws/credentials.hpp"
#include "platform/error.hpp"

namespace kel::aws::config_internal {

struct SourceContext {
  Environment env;
  LoadedProfiles profiles;
  ConfigServices services;
  std::string region;
  std::string profile_name;
  std::optional<std::string> sts_endpoint;
  std::optional<std::filesystem::path> home;
};

using MaybeCredentials = Result<std::optional<Credentials>>;

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN.
MaybeCredentials environment_credentials(const SourceContext& ctx);

// The profile's own settings: roles, web identity, SSO, credential_process, static keys.
MaybeCredentials profile_credentials(const SourceContext& ctx, const std::string& profile);

struct WebIdentitySettings {
  std::filesystem::path token_file;
  std::string role_arn;
  std::optional<std::string> session_name;
};
Result<Credentials> web_identity_credentials(const SourceContext& ctx,
                                             const WebIdentitySettings& settings);
// AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN (and AWS_ROLE_SESSION_NAME).
MaybeCredentials web_identity_from_environment(const SourceContext& ctx);

struct SsoSettings {
  std::string profile;
  std::optional<std::string> session_name;  // set for an sso-session profile
  std::string start_url;
  std::string sso_region;
  std::string account_id;
  std::string role_name;
};
Result<SsoSettings> sso_settings(const ProfileFiles& files, const std::string& profile);
Result<Credentials> sso_credentials(const SourceContext& ctx, const SsoSettings& settings);

Result<Credentials> process_credentials(const SourceContext& ctx, const std::string& command,
                                        const std::string& profile);

// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or AWS_CONTAINER_CREDENTIALS_FULL_URI.
MaybeCredentials container_credentials(const SourceContext& ctx);
// True for https URLs and http URLs whose host is a loopback address.
bool is_allowed_container_url(std::string_view url);

// IMDSv2; never asked when AWS_EC2_METADATA_DISABLED is true.
MaybeCredentials instance_metadata_credentials(const SourceContext& ctx);
bool instance_metadata_disabled(const SourceContext& ctx);

// The credentials of a JSON answer, looked up under the given field names.
struct JsonCredentialFields {
  const char* access_key_id;
  const char* secret_access_key;
  const char* session_token;
  const char* expiration;
};
Result<Credentials> credentials_from_json(std::string_view text, const JsonCredentialFields& f,
                                          std::string provider_name);

// An error carried by the chain when a source depends on an unwired service.
Error missing_service(const char* what);

}  // namespace kel::aws::config_internal
