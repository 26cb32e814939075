// Sources after the profile: web identity from the environment, container credentials (and the
// URLs they may use), and IMDSv2 against a fake transport.
#include <gtest/gtest.h>

#include "aws/config/sources.hpp"
#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

// The shared loader fixture, used here for the sources that are tried after the profile.
class Metadata : public LoaderTest {};

// Its expiration is six hours after the fixture's clock, which the relative URI test checks.
const char* kContainerAnswer =
    R"({"AccessKeyId":"AK-c","SecretAccessKey":"s-c","Token":"t-c",)"
    R"("Expiration":"2030-01-01T06:00:00Z","RoleArn":"arn:aws:iam::1:role/task"})";

// The relative URI is appended to the container agent's address at 169.254.170.2. The token file
// wins over the token variable, and the file's trailing newline is not sent in the header.
TEST_F(Metadata, RelativeContainerUriGoesToTheEcsAgent) {
  env_.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc");
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored-when-file-set");
  write(tmp_.path() / "auth", "token-from-file\n");
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", (tmp_.path() / "auth").string());
  http_answer = [](const HttpCall&) { return Result<HttpReply>(reply(200, kContainerAnswer)); };
  // "absent" is in no file, so the chain reaches the container source.
  auto c = credentials_for("absent");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-c");
  EXPECT_EQ(c->session_token, "t-c");
  EXPECT_EQ(c->expiration, now() + std::chrono::hours(6));
  EXPECT_EQ(c->provider_name, "EcsContainer");
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].method, "GET");
  EXPECT_EQ(http_calls[0].url, "http://169.254.170.2/v2/credentials/abc");
  EXPECT_EQ(header(http_calls[0], "Authorization"), "token-from-file");
}

TEST_F(Metadata, ContainerUrlsThatAreNeitherLoopbackNorHttpsAreRefused) {
  struct UrlCase {
    const char* url;
    bool allowed;
  };
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080/creds", true},
      {"http://127.1.2.3/c", true},
      {"http://localhost/creds", true},
      {"http://LOCALHOST:1/c", true},
      {"http://[::1]:9/creds", true},
      {"https://creds.example.com/x", true},
      {"HTTPS://creds.example.com", true},
      {"http://169.254.170.23/v1/credentials", false},
      {"http://169.254.170.2/creds", false},
      {"http://example.com/creds", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://[::2]/c", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1:80x/", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1/creds", false},
      {"http:///creds", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_internal::is_allowed_container_url(c.url), c.allowed) << c.url;
  }

  // A refused full URI fails the container source before any request is made.
  env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://credentials.example.com/get");
  auto c = credentials_for("absent");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "Failed to load container credentials");
  EXPECT_THAT(c.error().report(), HasSubstr("AWS_CONTAINER_CREDENTIALS_FULL_URI is refused"));
  EXPECT_TRUE(http_calls.empty());

  env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:41000/get");
  http_answer = [](const HttpCall&) { return Result<HttpReply>(reply(200, kContainerAnswer)); };
  ASSERT_TRUE(credentials_for("absent"));
  EXPECT_EQ(http_calls.back().url, "http://127.0.0.1:41000/get");
}

// Appended to the agent's address, ".evil.example/creds" would change the host instead of the
// path, so any URI not starting with '/' is refused with no request.
TEST_F(Metadata, RelativeUriMustBeAPath) {
  env_.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", ".evil.example/creds");
  EXPECT_THAT(credentials_for("absent").error().report(), HasSubstr("does not start with '/'"));
  EXPECT_TRUE(http_calls.empty());
}

// The report gives the HTTP status but not the body: "boom" does not appear. A failure of the
// transport passes on its own text.
TEST_F(Metadata, ContainerErrorsShowTheStatusOnly) {
  env_.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds");
  http_answer = [](const HttpCall&) { return Result<HttpReply>(reply(500, "boom")); };
  EXPECT_THAT(credentials_for("absent").error().report(),
              HasSubstr("the container credentials endpoint answered HTTP 500"));
  http_answer = [](const HttpCall&) -> Result<HttpReply> { return fail("connection refused"); };
  EXPECT_THAT(credentials_for("absent").error().report(), HasSubstr("connection refused"));
}

// The STS call goes to AWS_ENDPOINT_URL_STS. The session name ends in the fixture's clock as Unix
// seconds: 2030-01-01 is 21915 days after the epoch, times 86400, which is 1893456000.
TEST_F(Metadata, WebIdentityFromTheEnvironmentUsesTheConfiguredStsEndpoint) {
  write(tmp_.path() / "jwt", "jwt-token");
  env_.set("AWS_WEB_IDENTITY_TOKEN_FILE", (tmp_.path() / "jwt").string());
  env_.set("AWS_ROLE_ARN", "arn:aws:iam::1:role/pod");
  env_.set("AWS_ENDPOINT_URL_STS", "http://127.0.0.1:7000");
  http_answer = [](const HttpCall&) {
    return Result<HttpReply>(reply(
        200,
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
        "<AccessKeyId>AK-pod</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"
        "</Credentials></AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"));
  };
  auto c = credentials_for("absent");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-pod");
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].url, "http://127.0.0.1:7000");
  EXPECT_THAT(http_calls[0].body, HasSubstr("RoleSessionName=kel-web-identity-1893456000"));

  // A token file without a role is an error, not something the chain skips.
  env_.unset("AWS_ROLE_ARN");
  EXPECT_THAT(credentials_for("absent").error().report(),
              HasSubstr("AWS_WEB_IDENTITY_TOKEN_FILE is set without AWS_ROLE_ARN"));
}

// Three requests in order: a PUT for the token, a GET listing the role, and a GET of that role's
// credentials. The newline after the role name is trimmed, and so is the one after "tok".
TEST_F(Metadata, ImdsV2AsksForATokenThenTheRoleThenItsCredentials) {
  // Only the fake transport below is ever reached.
  env_.set("AWS_EC2_METADATA_DISABLED", "false");
  http_answer = [](const HttpCall& call) {
    if (call.url.ends_with("/latest/api/token")) return Result<HttpReply>(reply(200, "tok\n"));
    if (call.url.ends_with("/security-credentials/")) {
      return Result<HttpReply>(reply(200, "web-role\n"));
    }
    return Result<HttpReply>(
        reply(200, R"({"Code":"Success","AccessKeyId":"AK-i","SecretAccessKey":"s","Token":"t",)"
                   R"("Expiration":"2030-01-01T01:00:00Z"})"));
  };
  auto c = credentials_for("absent");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-i");
  EXPECT_EQ(c->provider_name, "Ec2InstanceMetadata");
  ASSERT_EQ(http_calls.size(), 3u);
  EXPECT_EQ(http_calls[0].method, "PUT");
  EXPECT_EQ(header(http_calls[0], "x-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(http_calls[2].url,
            "http://169.254.169.254/latest/meta-data/iam/security-credentials/web-role");
  EXPECT_EQ(header(http_calls[2], "x-aws-ec2-metadata-token"), "tok");

  http_calls.clear();
  // A trailing '/' on the overriding endpoint does not double the slash in the token URL. A role
  // named "../../etc" is refused before its credentials are asked for.
  env_.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1338/");
  http_answer = [](const HttpCall& call) {
    if (call.url.ends_with("/latest/api/token")) return Result<HttpReply>(reply(200, "tok"));
    return Result<HttpReply>(reply(200, "../../etc\n"));
  };
  EXPECT_THAT(credentials_for("absent").error().report(), HasSubstr("named no usable role"));
  EXPECT_EQ(http_calls[0].url, "http://127.0.0.1:1338/latest/api/token");
}

}  // namespace
}  // namespace kel::aws::testing
