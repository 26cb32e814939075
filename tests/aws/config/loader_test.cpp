// Profile selection, the order of the credential chain, and the two configuration builders.
#include "aws/config/loader.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

// The shared loader fixture under a name of this file's own.
class Loader : public LoaderTest {};

// Only dev sets a session token, so the token tells which profile a credential came from.
const char* kTwoProfiles =
    "[default]\naws_access_key_id = AK-default\naws_secret_access_key = s-default\n"
    "[dev]\naws_access_key_id = AK-dev\naws_secret_access_key = s-dev\n"
    "aws_session_token = t-dev\n";

// Order: the caller's profile, then AWS_PROFILE, then "default". An empty name acts like no name.
TEST_F(Loader, CallerProfileFirstThenAwsProfileThenDefault) {
  write_credentials(kTwoProfiles);
  EXPECT_EQ(credentials_for(std::nullopt)->access_key_id, "AK-default");
  EXPECT_EQ(credentials_for("")->access_key_id, "AK-default");
  env_.set("AWS_PROFILE", "dev");
  EXPECT_EQ(credentials_for(std::nullopt)->access_key_id, "AK-dev");
  // An explicit "default" from the caller still beats AWS_PROFILE=dev.
  EXPECT_EQ(credentials_for("default")->access_key_id, "AK-default");
}

TEST_F(Loader, StaticKeysOfTheProfile) {
  write_credentials(kTwoProfiles);
  auto c = credentials_for("dev");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->secret_access_key, "s-dev");
  EXPECT_EQ(c->session_token, "t-dev");
  EXPECT_EQ(c->provider_name, "Profile");
  // Static keys of a profile carry no expiration.
  EXPECT_FALSE(c->expiration);
}

TEST_F(Loader, EnvironmentKeysComeBeforeEvenANamedProfile) {
  write_credentials(kTwoProfiles);
  env_.set("AWS_ACCESS_KEY_ID", "AK-env");
  env_.set("AWS_SECRET_ACCESS_KEY", "s-env");
  env_.set("AWS_SESSION_TOKEN", "t-env");
  auto c = credentials_for("dev");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "AK-env");
  EXPECT_EQ(c->session_token, "t-env");
  EXPECT_EQ(c->provider_name, "Environment");
  // A profile missing from the files is no obstacle either.
  EXPECT_EQ(credentials_for("not-in-any-file")->access_key_id, "AK-env");

  // A lone key id is not a credential set; the chain goes on to the profile.
  env_.unset("AWS_SECRET_ACCESS_KEY");
  // Without the secret, the environment source is skipped and dev's static keys answer.
  EXPECT_EQ(credentials_for("dev")->access_key_id, "AK-dev");
}

// Loading succeeds even for an undefined profile and keeps the caller's region; the failure
// appears only when the credentials function is called.
TEST_F(Loader, NoCredentialsAnywhereIsAnErrorOfTheProviderNotOfLoading) {
  write_config("[profile empty]\nregion = eu-west-1\n");
  auto config = load("missing", "ap-south-1");
  EXPECT_EQ(config.region, "ap-south-1");
  ASSERT_TRUE(config.credentials);
  auto c = config.credentials();
  ASSERT_FALSE(c);
  // The message gives each source's reason for passing, so a user can see why nothing was found.
  EXPECT_THAT(c.error().message(), HasSubstr("No AWS credentials found for profile 'missing'"));
  EXPECT_THAT(c.error().message(), HasSubstr("is not defined"));
  EXPECT_THAT(c.error().message(), HasSubstr("instance metadata is disabled"));
  EXPECT_THAT(credentials_for("empty").error().message(), HasSubstr("sets no credentials"));
  // No HTTP request was made, because the guard disabled instance metadata.
  EXPECT_TRUE(http_calls.empty());
}

// Every spelling of "true" tried here disables the metadata source, and no request is made for any
// of them.
TEST_F(Loader, InstanceMetadataIsAskedOnlyWhenNotDisabled) {
  for (const char* value : {"true", "TRUE", "True"}) {
    env_.set("AWS_EC2_METADATA_DISABLED", value);
    EXPECT_FALSE(credentials_for("missing"));
  }
  EXPECT_TRUE(http_calls.empty());

  // The fake transport answers; nothing leaves the machine.
  env_.set("AWS_EC2_METADATA_DISABLED", "false");
  // With "false" the chain reaches the token request; the fixture's default 404 answer ends it
  // there with an error.
  EXPECT_FALSE(credentials_for("missing"));
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].url, "http://169.254.169.254/latest/api/token");
}

TEST_F(Loader, UnreadableFilesFailTheProfileSourceOnly) {
  // A directory cannot be read as a file, so the profile source fails and the report names the
  // path.
  env_.set("AWS_CONFIG_FILE", tmp_.path().string());  // a folder
  auto config = load("dev");
  auto c = config.credentials();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "Failed to load credentials for profile 'dev'");
  EXPECT_THAT(c.error().report(), HasSubstr(tmp_.path().string()));

  // Environment keys come before the profile source in the chain, so the unreadable file no longer
  // matters.
  env_.set("AWS_ACCESS_KEY_ID", "AK-env");
  env_.set("AWS_SECRET_ACCESS_KEY", "s-env");
  EXPECT_TRUE(credentials_for("dev"));
}

// An access key id with no secret is an error, not a reason to go on down the chain.
TEST_F(Loader, ProfileWithAKeyIdButNoSecretFails) {
  write_credentials("[half]\naws_access_key_id = AK\n");
  auto c = credentials_for("half");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().report(), HasSubstr("without aws_secret_access_key"));
}

// dev's services section gives per-service URLs; with no profile, default's global endpoint_url is
// used; a service variable in the environment overrides the section.
TEST_F(Loader, EndpointsComeFromTheSelectedProfile) {
  write_config(
      "[default]\nendpoint_url = http://default-host\n"
      "[profile dev]\nservices = dev-services\n"
      "[services dev-services]\ns3 =\n  endpoint_url = http://dev-s3\n"
      "sts =\n  endpoint_url = http://dev-sts\n");
  auto dev = load("dev");
  EXPECT_EQ(dev.s3_endpoint, "http://dev-s3");
  EXPECT_EQ(dev.sts_endpoint, "http://dev-sts");
  auto other = load(std::nullopt);
  EXPECT_EQ(other.s3_endpoint, "http://default-host");
  env_.set("AWS_ENDPOINT_URL_S3", "http://env-s3");
  EXPECT_EQ(load("dev").s3_endpoint, "http://env-s3");
}

// Credentials are taken as given, but endpoints are still resolved from the files for the profile
// chosen by AWS_PROFILE, falling back to default.
TEST_F(Loader, FixedCredentialsAreHandedOutAsGiven) {
  write_config("[default]\nendpoint_url = http://default-host\n[profile p]\nendpoint_url = x\n");
  env_.set("AWS_ACCESS_KEY_ID", "AK-env");  // plays no part
  env_.set("AWS_SECRET_ACCESS_KEY", "s-env");
  // Expired an hour before the fixture's clock, to show the given credentials are returned
  // unchanged.
  Credentials given{"AK-fixed", "s-fixed", "t-fixed", now() - std::chrono::hours(1), "AssumedRole"};
  auto config = config_from_fixed_credentials(given, "us-west-2", services());
  EXPECT_EQ(config.region, "us-west-2");
  EXPECT_EQ(config.s3_endpoint, "http://default-host");
  auto c = config.credentials();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id, "AK-fixed");
  EXPECT_EQ(c->session_token, "t-fixed");
  EXPECT_EQ(c->expiration, given.expiration);  // never renewed, even when expired
  EXPECT_EQ(c->provider_name, "AssumedRole");

  env_.set("AWS_PROFILE", "p");
  // With AWS_PROFILE=p, profile p's endpoint_url "x" replaces default's.
  EXPECT_EQ(config_from_fixed_credentials(given, "r", services()).s3_endpoint, "x");
}

}  // namespace
}  // namespace kel::aws::testing
