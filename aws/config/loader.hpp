// The AWS configuration loader: builds the settings every S3 and STS client starts from, for a
// named profile or for fixed credentials, always in the region the caller names.
//
// Credentials of a profile come from the first source of this chain that has any:
//   1. AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (/ AWS_SESSION_TOKEN), both set and not
//      empty. The environment comes first even when the caller names a profile, as in the
//      Rust SDK's default chain and the SDKs' rule that environment variables win over the
//      shared files; the caller's profile only chooses which profile step 2 reads. (The AWS CLI
//      and boto3 differ: they skip the environment for a profile given on their command line
//      or to their session, but not for one chosen by AWS_PROFILE.) One consequence: a role
//      profile with credential_source = Environment only ever fails, since keys in the
//      environment are taken by this step first.
//   2. The profile in the shared files: role_arn with web_identity_token_file, or with
//      source_profile (followed recursively; a source profile's static keys end the chain) or
//      credential_source (Environment, Ec2InstanceMetadata, EcsContainer); sso_session or
//      sso_start_url; credential_process; aws_access_key_id / aws_secret_access_key.
//   3. AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN.
//   4. AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or AWS_CONTAINER_CREDENTIALS_FULL_URI (https or
//      loopback only).
//   5. IMDSv2, unless AWS_EC2_METADATA_DISABLED is true.
// A source that is configured but fails ends the chain with its error. Loading itself never
// fails: every failure shows as the error that the credentials provider answers, and a shared
// file that is there but cannot be read is also kept in `file_error`.
#pragma once

#include <optional>
#include <string>

#include "aws/config/provider.hpp"
#include "aws/config/services.hpp"
#include "aws/credentials.hpp"

namespace kel::aws {

struct SdkConfig {
  std::string region;
  CredentialsProvider credentials;         // refreshing and thread-safe; copies share one cache
  std::optional<std::string> s3_endpoint;  // configured endpoint URLs, see aws/config/endpoints
  std::optional<std::string> sts_endpoint;
  // The shared config or credentials file is there but cannot be read (a FIFO, a device, a
  // folder, too large, not allowed): what it says, endpoints included, is not known.
  std::optional<Error> file_error;
};

// `profile` none or empty: AWS_PROFILE, else "default".
SdkConfig load_config_for_profile(const std::optional<std::string>& profile, std::string region,
                                  ConfigServices services = {});

// The credentials as given, never renewed; endpoints from the environment and the profile of
// AWS_PROFILE (else "default").
SdkConfig config_from_fixed_credentials(Credentials credentials, std::string region,
                                        ConfigServices services = {});

}  // namespace kel::aws
