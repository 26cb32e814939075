// No error text of the loader carries a secret key, a session token, a bearer or web identity
// token, or the body of an answer, whichever source fails.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

// Markers planted in config, answers, environment and files. None may appear in any error report,
// while the key id "AK" may.
const char* kSecrets[] = {"SECRET-KEY-1", "SESSION-TOKEN-2", "BEARER-3",
                          "JWT-4",        "BODY-5",          "AUTH-6"};

// A credential document full of secrets, with one flaw chosen by the test.
std::string secret_json(const std::string& flaw) {
  // The flaw "version" writes Version 2, "key" makes AccessKeyId a number, and "expiry" puts
  // BODY-5 in Expiration. Any other flaw yields a valid document. The secrets also sit in Token
  // and note.
  return R"({"Version":)" + std::string(flaw == "version" ? "2" : "1") + R"(,"AccessKeyId":)" +
         (flaw == "key" ? "7" : R"("AK")") +
         R"(,"SecretAccessKey":"SECRET-KEY-1","SessionToken":"SESSION-TOKEN-2",)"
         R"("Token":"SESSION-TOKEN-2","note":"BODY-5","Expiration":")" +
         (flaw == "expiry" ? "BODY-5" : "2030-01-02T00:00:00Z") + "\"}";
}

class SecretFreeErrors : public LoaderTest {
 protected:
  // Loads p, requires a failure, and searches the whole report for every marker, printing the
  // report if one is found.
  void expect_clean(const char* what) {
    auto c = load("p").credentials();
    ASSERT_FALSE(c) << what;
    std::string text = c.error().report();
    for (const char* secret : kSecrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << what << " leaks " << secret << ":\n"
                                                      << text;
    }
  }
  // Every HTTP call gets the same status and body.
  void answer(long status, std::string body) {
    http_answer = [status, body](const HttpCall&) {
      return Result<HttpReply>(reply(status, body));
    };
  }
};

// The command line itself carries SECRET-KEY-1, so errors must not echo the command either.
TEST_F(SecretFreeErrors, CredentialProcess) {
  write_config("[profile p]\ncredential_process = get --password SECRET-KEY-1\n");
  for (std::string flaw : {"version", "key", "expiry"}) {
    process_answer = [flaw](const ProcessCall&) {
      return Result<ProcessOutput>(ProcessOutput{0, secret_json(flaw)});
    };
    expect_clean(flaw.c_str());
  }
  // A valid document combined with exit status 1.
  process_answer = [](const ProcessCall&) {
    return Result<ProcessOutput>(ProcessOutput{1, secret_json("")});
  };
  expect_clean("exit status");
  process_answer = [](const ProcessCall&) {
    return Result<ProcessOutput>(ProcessOutput{0, "BODY-5 SECRET-KEY-1"});
  };
  expect_clean("not json");
}

// Static keys with a session token but no secret must fail without echoing the token.
TEST_F(SecretFreeErrors, StaticKeysWithoutASecret) {
  write_credentials("[p]\naws_access_key_id = AK\naws_session_token = SESSION-TOKEN-2\n");
  expect_clean("half static");
}

// The container credentials come from a full URI with an authorization token. Each failure is
// tried in turn: a bad status, a body missing its key id, and non-JSON text.
TEST_F(SecretFreeErrors, Container) {
  env_.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/c");
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "AUTH-6");
  answer(500, secret_json(""));
  expect_clean("status");
  answer(200, secret_json("key"));
  expect_clean("bad body");
  answer(200, "BODY-5 SECRET-KEY-1 not json");
  expect_clean("not json");
  env_.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "AUTH-6\r\nX-Injected: 1");
  expect_clean("token with a line break");
  EXPECT_EQ(http_calls.size(), 3u);
}

// The SSO token cache file is named by the SHA-1 hex of the session name and holds the bearer
// token. The portal then fails by status, by refusal, and by credentials without a key id.
TEST_F(SecretFreeErrors, SsoPortal) {
  write_config(
      "[profile p]\nsso_session = s\nsso_account_id = 1\nsso_role_name = r\n"
      "[sso-session s]\nsso_start_url = https://x/start\nsso_region = us-east-1\n");
  auto cache = home_ / ".aws" / "sso" / "cache" / (config_internal::sha1_hex("s") + ".json");
  write(cache, R"({"accessToken":"BEARER-3","expiresAt":")" + at(std::chrono::hours(1)) + "\"}");
  answer(500, "BODY-5 SECRET-KEY-1");
  expect_clean("status");
  answer(403, "BODY-5");
  expect_clean("refused");
  answer(
      200,
      R"({"roleCredentials":{"secretAccessKey":"SECRET-KEY-1","sessionToken":"SESSION-TOKEN-2"}})");
  expect_clean("no key id");
  // Once the cached token has expired, failing must not leak it either.
  write(cache, R"({"accessToken":"BEARER-3","expiresAt":")" + at(-std::chrono::hours(1)) + "\"}");
  expect_clean("expired");
}

// The JWT is read from the token file. Failures come from an error status whose message quotes it,
// a result without a key id, and a body that is not XML.
TEST_F(SecretFreeErrors, WebIdentity) {
  write(tmp_.path() / "jwt", "JWT-4");
  write_config("[profile p]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = " +
               (tmp_.path() / "jwt").string() + "\n");
  answer(403, "<ErrorResponse><Error><Message>BODY-5 JWT-4</Message></Error></ErrorResponse>");
  expect_clean("status");
  answer(200,
         "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
         "<SecretAccessKey>SECRET-KEY-1</SecretAccessKey><Expiration>BODY-5</Expiration>"
         "</Credentials></AssumeRoleWithWebIdentityResult>"
         "</AssumeRoleWithWebIdentityResponse>");
  expect_clean("no key id");
  answer(200, "BODY-5 JWT-4 <<<");
  expect_clean("not xml");
}

TEST_F(SecretFreeErrors, InstanceMetadata) {
  env_.set("AWS_EC2_METADATA_DISABLED", "false");  // against the fake transport only
  // The token request and the role listing succeed. The credentials document then carries a Code
  // field, so the loader fails on it.
  http_answer = [](const HttpCall& call) {
    if (call.url.ends_with("/api/token")) return Result<HttpReply>(reply(200, "BEARER-3"));
    if (call.url.ends_with("/security-credentials/")) return Result<HttpReply>(reply(200, "r"));
    return Result<HttpReply>(reply(200, R"({"Code":"BODY-5","SecretAccessKey":"SECRET-KEY-1"})"));
  };
  expect_clean("failure code");
  // After the token request, every other call answers 500.
  http_answer = [](const HttpCall& call) {
    if (call.url.ends_with("/api/token")) return Result<HttpReply>(reply(200, "BEARER-3"));
    return Result<HttpReply>(reply(500, "BODY-5"));
  };
  expect_clean("status");
}

}  // namespace
}  // namespace kel::aws::testing
