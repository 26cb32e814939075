// The STS client against the gateway's STS port: AssumeRole, a two-step role chain whose
// second role is read-only, and refusals.
#include "aws/sts_client.hpp"

#include <gtest/gtest.h>

#include "aws/errors.hpp"
#include "aws/s3_client.hpp"
#include "tests/support/s3_server.hpp"

namespace kel::aws::sts {
namespace {

using kel::testing::make_bucket;
using kel::testing::s3_server;

// Points the client at the test server's STS endpoint. The 10 ms base delay keeps retries short
// when a call is refused.
StsClientConfig sts_config(CredentialsProvider credentials) {
  StsClientConfig c;
  c.region = s3_server().region;
  c.credentials = std::move(credentials);
  c.endpoint_url = s3_server().sts_endpoint;
  c.retry.base_delay = std::chrono::milliseconds(10);
  return c;
}

// Gives the server user's fixed credentials. A non-empty secret replaces the server's secret key,
// which lets a test sign with wrong keys.
CredentialsProvider user_credentials(const std::string& secret = "") {
  return fixed_credentials({s3_server().access_key,
                            secret.empty() ? s3_server().secret_key : secret, std::nullopt,
                            std::nullopt, "test"});
}

std::shared_ptr<s3::S3Client> s3_with(const Credentials& creds) {
  s3::S3ClientConfig c;
  c.region = s3_server().region;
  c.credentials = fixed_credentials(creds);
  c.endpoint_url = s3_server().sts_endpoint;  // the gateway that accepts session credentials
  return s3::S3Client::create(c);
}

TEST(StsClientTest, AssumedRoleCredentialsWorkOnS3) {
  auto client = StsClient::create(sts_config(user_credentials()));
  auto before = std::chrono::system_clock::now();
  Result<Credentials> role =
      client->assume_role({s3_server().role_arn, "kel-chain-0-1700000000", std::nullopt, {}});
  ASSERT_TRUE(role.has_value()) << role.error().report();
  EXPECT_FALSE(role->access_key_id.empty());
  EXPECT_FALSE(role->secret_access_key.empty());
  ASSERT_TRUE(role->session_token.has_value());
  ASSERT_TRUE(role->expiration.has_value());
  // before is taken ahead of the call, so any expiration the server issued must lie after it.
  EXPECT_GT(*role->expiration, before);
  // provider_name records where credentials came from; credentials from assume_role carry
  // "AssumedRole".
  EXPECT_EQ(role->provider_name, "AssumedRole");

  std::string bucket = make_bucket("assumed");
  // The role's credentials, session token included, must both write an object and read it back.
  auto s3 = s3_with(*role);
  ASSERT_TRUE(s3->put_object({bucket, "by role", http::ByteView(std::string_view("r")), {}}));
  Result<s3::GetObjectBytes> back = s3->get_object_bytes({bucket, "by role", std::nullopt});
  ASSERT_TRUE(back.has_value()) << back.error().report();
  EXPECT_EQ(std::string(back->body.begin(), back->body.end()), "r");

  // Asks for a 900-second session. The check below allows 5 seconds beyond the 900 for the time
  // the call and the test take.
  Result<Credentials> short_lived = client->assume_role({s3_server().role_arn, "short", 900, {}});
  ASSERT_TRUE(short_lived.has_value()) << short_lived.error().report();
  EXPECT_LE(*short_lived->expiration, std::chrono::system_clock::now() + std::chrono::seconds(905));
}

TEST(StsClientTest, TwoStepRoleChainEndsReadOnly) {
  std::string bucket = make_bucket("chain");
  // The seed object is written with the user's own keys, so the read below tests only the chained
  // role's read right.
  ASSERT_TRUE(
      s3_with({s3_server().access_key, s3_server().secret_key, std::nullopt, std::nullopt, "t"})
          ->put_object({bucket, "seed", http::ByteView(std::string_view("s")), {}}));
  Result<Credentials> first = StsClient::create(sts_config(user_credentials()))
                                  ->assume_role({s3_server().role_arn, "step-0", {}, {}});
  ASSERT_TRUE(first.has_value()) << first.error().report();
  // The second step signs with the first role's credentials, which makes it a chain and not a
  // second direct call.
  Result<Credentials> second = StsClient::create(sts_config(fixed_credentials(*first)))
                                   ->assume_role({s3_server().role2_arn, "step-1", {}, {}});
  ASSERT_TRUE(second.has_value()) << second.error().report();
  // Each step issues its own access key.
  EXPECT_NE(second->access_key_id, first->access_key_id);

  auto s3 = s3_with(*second);
  Result<s3::GetObjectBytes> read = s3->get_object_bytes({bucket, "seed", std::nullopt});
  ASSERT_TRUE(read.has_value()) << read.error().report();
  Result<s3::PutObjectResult> write =
      s3->put_object({bucket, "denied", http::ByteView(std::string_view("x")), {}});
  ASSERT_FALSE(write.has_value());
  // The refused write must be a service error with code AccessDenied, not a transport or response
  // error.
  EXPECT_EQ(write.error().message(), "service error");
  EXPECT_EQ(service_error_code(write.error()), "AccessDenied");

  // TestRole2 trusts TestRole only: the user cannot assume it directly.
  Result<Credentials> direct = StsClient::create(sts_config(user_credentials()))
                                   ->assume_role({s3_server().role2_arn, "direct", {}, {}});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "service error");
  EXPECT_EQ(http_status(direct.error()), 403);
}

TEST(StsClientTest, WrongKeysAreAServiceErrorWithoutSecrets) {
  // The wrong secret has a plausible length, so the server gets a well-formed but wrong signature.
  const std::string wrong = "wrongSecretKey000000000000000000000000000";
  Result<Credentials> r = StsClient::create(sts_config(user_credentials(wrong)))
                              ->assume_role({s3_server().role_arn, "s", {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "service error");
  EXPECT_EQ(http_status(r.error()), 403);
  EXPECT_EQ(service_error_code(r.error()), "AccessDenied");
  // The error report must not contain the secret that signed the request, anywhere in its text.
  EXPECT_EQ(r.error().report().find(wrong), std::string::npos);
}

}  // namespace
}  // namespace kel::aws::sts
