// credential_process profiles: the JSON they print, failures, and refresh at expiry.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

// Every test here starts from a config where profile 'p' runs a credential_process command. Tests
// swap process_answer to choose the exit status and stdout that command is taken to produce.
class ProcessCredentials : public LoaderTest {
 protected:
  // The command text written here is what VersionOneDocument expects to find, once, in commands.
  // Tests that need another profile write the config again over it.
  ProcessCredentials() { write_config("[profile p]\ncredential_process = /opt/get-creds --p\n"); }

  // Installs an answer that ignores the call and returns the given status and stdout. Both are
  // captured by value, so the answer outlives this call's arguments.
  void prints(int status, std::string out) {
    process_answer = [status, out](const ProcessCall&) {
      return Result<ProcessOutput>(ProcessOutput{status, out});
    };
  }
};

// A complete Version 1 document maps field by field onto Credentials. The Expiration inserted one
// hour ahead must read back as exactly now() plus one hour.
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
  // One entry means the command ran once, exactly as written after "credential_process =".
  EXPECT_EQ(commands, std::vector<std::string>{"/opt/get-creds --p"});
}

// Each answer is valid for 30 minutes and is fetched again once less than five minutes remain.
// After 20 minutes, 10 remain and the cache answers; after 26 minutes, 4 remain and the command
// runs again.
TEST_F(ProcessCredentials, IsRunAgainOnlyWhenItsCredentialsNearExpiry) {
  int runs = 0;
  // The key id carries the run count, so each assertion shows which run is being served.
  // Expiration is computed at each run, 30 minutes from the clock at that moment.
  process_answer = [&](const ProcessCall&) {
    ++runs;
    return Result<ProcessOutput>(ProcessOutput{
        0, R"({"Version":1,"AccessKeyId":"AK-)" + std::to_string(runs) +
               R"(","SecretAccessKey":"s","Expiration":")" + at(std::chrono::minutes(30)) + "\"}"});
  };
  // The provider is kept and called repeatedly so that every call goes through the same cache.
  auto provider = load("p").credentials;
  EXPECT_EQ(provider()->access_key_id, "AK-1");
  advance(std::chrono::minutes(20));
  EXPECT_EQ(provider()->access_key_id, "AK-1");
  advance(std::chrono::minutes(6));  // 4 minutes left
  EXPECT_EQ(provider()->access_key_id, "AK-2");
  EXPECT_EQ(runs, 2);
}

// Expirations of any year from 0001 to 9999 read as written, never wrapped: credentials that
// expired in 1500 are fetched again on every use, ones valid until 2788 are kept.
TEST_F(ProcessCredentials, ExpirationsOfEveryYearReadAsWritten) {
  using namespace std::chrono;
  // runs_for_two_uses is 1 when the first set is still valid and the second call is served from
  // cache. It is 2 when the set is already expired and the second call runs the command again.
  struct Case {
    std::string expiration;
    TimePoint want;
    int runs_for_two_uses;
  };
  // Text without a zone reads as UTC. The nine-digit fraction must come out as 23:59:59.999, not
  // roll into the next day. The +01:00 offset is subtracted, giving midnight of year 1.
  const std::vector<Case> cases = {
      {"2788-05-01T12:00:00", sys_days{2788y / May / 1} + 12h, 1},
      {"9999-12-31T23:59:59.999999999Z", sys_days{9999y / December / 31} + 24h - 1ms, 1},
      {"1500-01-01T00:00:00Z", sys_days{1500y / January / 1}, 2},
      {"0001-01-01T01:00:00+01:00", sys_days{1y / January / 1}, 2},
  };
  // Each case gets its own counter and a freshly loaded provider, so no cached set carries over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiration);
    int runs = 0;
    process_answer = [&](const ProcessCall&) {
      ++runs;
      return Result<ProcessOutput>(
          ProcessOutput{0, R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"s",)"
                           R"("Expiration":")" +
                               c.expiration + "\"}"});
    };
    auto provider = load("p").credentials;
    Result<Credentials> first = provider();
    ASSERT_TRUE(first) << first.error().report();
    EXPECT_EQ(first->expiration, c.want);
    ASSERT_TRUE(provider());
    EXPECT_EQ(runs, c.runs_for_two_uses);
  }
  // The first value lies before year 1. The second is 10000-01-01T00:30Z once its -01:00 offset is
  // applied, so the range is checked after the offset.
  for (const char* outside : {"0000-12-31T23:59:59Z", "9999-12-31T23:30:00-01:00"}) {
    SCOPED_TRACE(outside);
    prints(0, R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"s","Expiration":")" +
                  std::string(outside) + "\"}");
    auto refused = credentials_for("p");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().report(), HasSubstr("the answer's Expiration is not a timestamp"));
  }
}

// One malformed answer: a label shown as the case name, the exit status, the stdout, and text the
// error report must contain.
struct BadOutput {
  const char* what;
  int status;
  const char* out;
  const char* error;
};

// Makes gtest print only the label for a failing case, not the struct's raw bytes.
void PrintTo(const BadOutput& c, std::ostream* os) {
  *os << c.what;
}

class BadProcessOutput : public ProcessCredentials,
                         public ::testing::WithParamInterface<BadOutput> {};

// Each bad answer fails with the same top message naming the profile. The specific reason appears
// only in the full report.
TEST_P(BadProcessOutput, FailsNamingTheProfile) {
  prints(GetParam().status, GetParam().out);
  auto c = credentials_for("p");
  ASSERT_FALSE(c) << GetParam().what;
  EXPECT_EQ(c.error().message(), "Failed to load credentials for profile 'p'");
  EXPECT_THAT(c.error().report(), HasSubstr(GetParam().error)) << GetParam().what;
}

// A non-zero exit is refused even with a valid document. A JSON array counts as no object, and a
// missing Version is refused just like Version 2.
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

// Here the runner itself fails instead of the command exiting badly, and the report words this as
// "could not be run".
TEST_F(ProcessCredentials, RunnerFailureIsReported) {
  process_answer = [](const ProcessCall&) -> Result<ProcessOutput> {
    return fail("The command did not finish within 60 seconds");
  };
  EXPECT_THAT(credentials_for("p").error().report(),
              HasSubstr("credential_process of profile 'p' could not be run"));
}

// Uses the real shell runner. The shell pipes the file through tr to drop newlines, and the
// document has no Expiration, so the result never expires.
TEST_F(ProcessCredentials, RealShellCommandEndToEnd) {
  write(tmp_.path() / "creds.json",
        R"({"Version":1,"AccessKeyId":"AK-real","SecretAccessKey":"s-real"})");
  // The path is single-quoted so that spaces in the temporary directory survive the shell.
  write_config("[profile real]\ncredential_process = cat '" +
               (tmp_.path() / "creds.json").string() + "' | tr -d '\\n'\n");
  auto s = services();
  // Only the process runner is replaced; the other services stay as the test provides them.
  s.run_process = run_shell_command;
  auto c = load_config_for_profile("real", "eu-west-1", s).credentials();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-real");
  EXPECT_FALSE(c->expiration);
}

}  // namespace
}  // namespace kel::aws::testing
