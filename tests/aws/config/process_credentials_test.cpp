// credential_process profiles: the JSON they print, failures, and refresh at expiry.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

class ProcessCredentials : public LoaderTest {
 protected:
  ProcessCredentials() { write_config("[profile p]\ncredential_process = /opt/get-creds --p\n"); }

  void prints(int status, std::string out) {
    process_answer = [status, out](const ProcessCall&) {
      return Result<ProcessOutput>(ProcessOutput{status, out});
    };
  }
};

TEST_F(ProcessCredentials, VersionOneDocument) {
  prints(0, R"({"Version": 1, "AccessKeyId": "AK-p", "SecretAccessKey": "s-p",)"
            R"( "SessionToken": "t-p", "Expiration": ")" +
                at(std::chrono::hours(1)) + "\"}");
  auto c = credentials_for("p");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-p");
  EXPECT_EQ(c->session_token, "t-p");
  EXPECT_EQ(c->expiration, now() + std::chrono::hours(1));
  EXPECT_EQ(c->provider_name, "CredentialProcess");
  EXPECT_EQ(commands, std::vector<std::string>{"/opt/get-creds --p"});
}

TEST_F(ProcessCredentials, IsRunAgainOnlyWhenItsCredentialsNearExpiry) {
  int runs = 0;
  process_answer = [&](const ProcessCall&) {
    ++runs;
    return Result<ProcessOutput>(ProcessOutput{
        0, R"({"Version":1,"AccessKeyId":"AK-)" + std::to_string(runs) +
               R"(","SecretAccessKey":"s","Expiration":")" + at(std::chrono::minutes(30)) + "\"}"});
  };
  auto provider = load("p").credentials;
  EXPECT_EQ(provider()->access_key_id, "AK-1");
  advance(std::chrono::minutes(20));
  EXPECT_EQ(provider()->access_key_id, "AK-1");
  advance(std::chrono::minutes(6));  // 4 minutes left
  EXPECT_EQ(provider()->access_key_id, "AK-2");
  EXPECT_EQ(runs, 2);
}

struct BadOutput {
  const char* what;
  int status;
  const char* out;
  const char* error;
};

void PrintTo(const BadOutput& c, std::ostream* os) {
  *os << c.what;
}

class BadProcessOutput : public ProcessCredentials,
                         public ::testing::WithParamInterface<BadOutput> {};

TEST_P(BadProcessOutput, FailsNamingTheProfile) {
  prints(GetParam().status, GetParam().out);
  auto c = credentials_for("p");
  ASSERT_FALSE(c) << GetParam().what;
  EXPECT_EQ(c.error().message(), "Failed to load credentials for profile 'p'");
  EXPECT_THAT(c.error().report(), HasSubstr(GetParam().error)) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadProcessOutput,
    ::testing::Values(
        BadOutput{"non-zero exit", 2, R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"b"})",
                  "credential_process of profile 'p' exited with status 2"},
        BadOutput{"not JSON", 0, "AccessKeyId=a", "printed no JSON object"},
        BadOutput{"JSON array", 0, "[1]", "printed no JSON object"},
        BadOutput{"no version", 0, R"({"AccessKeyId":"a","SecretAccessKey":"b"})",
                  "printed no \"Version\": 1 document"},
        BadOutput{"version 2", 0, R"({"Version":2,"AccessKeyId":"a","SecretAccessKey":"b"})",
                  "printed no \"Version\": 1 document"},
        BadOutput{"no secret", 0, R"({"Version":1,"AccessKeyId":"a"})",
                  "the answer has no SecretAccessKey"},
        BadOutput{"bad expiration", 0,
                  R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"b","Expiration":"soon"})",
                  "the answer's Expiration is not a timestamp"}));

TEST_F(ProcessCredentials, RunnerFailureIsReported) {
  process_answer = [](const ProcessCall&) -> Result<ProcessOutput> {
    return fail("The command did not finish within 60 seconds");
  };
  EXPECT_THAT(credentials_for("p").error().report(),
              HasSubstr("credential_process of profile 'p' could not be run"));
}

TEST_F(ProcessCredentials, RealShellCommandEndToEnd) {
  write(tmp_.path() / "creds.json",
        R"({"Version":1,"AccessKeyId":"AK-real","SecretAccessKey":"s-real"})");
  write_config("[profile real]\ncredential_process = cat '" +
               (tmp_.path() / "creds.json").string() + "' | tr -d '\\n'\n");
  auto s = services();
  s.run_process = run_shell_command;
  auto c = load_config_for_profile("real", "eu-west-1", s).credentials();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-real");
  EXPECT_FALSE(c->expiration);
}

}  // namespace
}  // namespace kel::aws::testing
