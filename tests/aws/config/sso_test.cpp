// Single sign-on: the token cache lookup, expired and missing tokens, and GetRoleCredentials.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

class Sso : public LoaderTest {
 protected:
  Sso() {
    // Sets up three profiles: corp takes its portal from the sso-session section, legacy carries
    // sso_start_url and sso_region itself, and orphan names a session that no section defines; the
    // role name "Read Only" has a space so the request URL shows its encoding.
    write_config(
        "[profile corp]\nsso_session = my-sso\nsso_account_id = 111122223333\n"
        "sso_role_name = Read Only\n"
        "[sso-session my-sso]\nsso_start_url = https://corp.awsapps.com/start\n"
        "sso_region = us-east-2\n"
        "[profile legacy]\nsso_start_url = https://old.awsapps.com/start\nsso_region = eu-west-1\n"
        "sso_account_id = 444455556666\nsso_role_name = Admin\n"
        "[profile orphan]\nsso_session = nowhere\nsso_account_id = 1\nsso_role_name = r\n");
    // Every portal request gets this answer unless a test replaces it; 1893459600000 is read as
    // epoch milliseconds, one hour after the fixture's now().
    http_answer = [](const HttpCall&) {
      return Result<HttpReply>(
          reply(200, R"({"roleCredentials":{"accessKeyId":"AK-sso","secretAccessKey":"s-sso",)"
                     R"("sessionToken":"t-sso","expiration":1893459600000}})"));
    };
  }

  // The cache file is named by the SHA-1 hex of `key` plus ".json": the session name for corp, the
  // start URL for legacy.
  void cache_token(const std::string& key, const std::string& expires_at) {
    write(home_ / ".aws" / "sso" / "cache" / (config_internal::sha1_hex(key) + ".json"),
          R"({"accessToken":"bearer-xyz","expiresAt":")" + expires_at +
              R"(","region":"us-east-2","startUrl":"https://corp.awsapps.com/start"})");
  }
};

TEST_F(Sso, CachedTokenOfTheSessionIsExchangedForRoleCredentials) {
  cache_token("my-sso", at(std::chrono::hours(8)));
  auto c = credentials_for("corp");
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-sso");
  EXPECT_EQ(c->session_token, "t-sso");
  // The assertion holds only if now() is exactly one hour before the portal's expiration, so the
  // fixture clock must stay at that instant.
  EXPECT_EQ(c->expiration, now() + std::chrono::hours(1));  // epoch milliseconds
  EXPECT_EQ(c->provider_name, "SSO");
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].method, "GET");
  // The region comes from the session's sso_region, and the space in the role name leaves as %20.
  EXPECT_EQ(http_calls[0].url,
            "https://portal.sso.us-east-2.amazonaws.com/federation/credentials"
            "?account_id=111122223333&role_name=Read%20Only");
  EXPECT_EQ(header(http_calls[0], "x-amz-sso_bearer_token"), "bearer-xyz");
}

TEST_F(Sso, LegacyProfilesAreCachedUnderTheStartUrl) {
  // The "UTC" suffix, not just "Z", must be accepted as a timestamp ending.
  cache_token("https://old.awsapps.com/start", "2030-01-01T08:00:00UTC");
  auto c = credentials_for("legacy");
  ASSERT_TRUE(c) << c.error().report();
  ASSERT_EQ(http_calls.size(), 1u);
  // For legacy profiles the portal host is built from the profile's own sso_region.
  EXPECT_THAT(http_calls[0].url, HasSubstr("https://portal.sso.eu-west-1.amazonaws.com/"));
}

TEST_F(Sso, ExpiredTokenIsRefusedBeforeAnyRequest) {
  // One second before now() is printed back as 2029-12-31T23:59:59Z, so the fixture's now() is
  // 2030-01-01T00:00:00Z.
  cache_token("my-sso", at(-std::chrono::seconds(1)));
  auto c = credentials_for("corp");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().report(),
              HasSubstr("The cached SSO token for SSO session 'my-sso' expired at "
                        "2029-12-31T23:59:59Z; sign in with 'aws sso login --profile corp'"));
  EXPECT_TRUE(http_calls.empty());
}

// Dates of the token cache and of the portal's answer keep their year; outside 0001-9999 they
// are refused rather than wrapped into a date that looks valid.
TEST_F(Sso, DatesFarFromTodayNeitherWrapNorPassForValid) {
  // Year 1500 lies inside 0001-9999, so it is read as a real date and found expired instead of
  // wrapping into a future one.
  cache_token("my-sso", "1500-01-01T00:00:00Z");
  EXPECT_THAT(credentials_for("corp").error().report(),
              HasSubstr("expired at 1500-01-01T00:00:00Z"));
  EXPECT_TRUE(http_calls.empty());

  // A far-future cache date keeps the token valid, so every case below reaches the portal.
  cache_token("my-sso", "4048-01-02T12:30:45Z");
  struct Case {
    std::string expiration;  // epoch milliseconds as the portal writes them
    std::optional<TimePoint> want;
  };
  using namespace std::chrono;
  // The first two are the last millisecond of 9999 and the first of year 1; one millisecond past
  // either end is refused, as is 2^64-1, which does not fit a signed 64-bit count.
  const std::vector<Case> cases = {
      {"253402300799999", sys_days{9999y / December / 31} + 24h - 1ms},
      {"-62135596800000", sys_days{1y / January / 1}},
      {"253402300800000", std::nullopt},
      {"-62135596800001", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiration);
    // Captures `c` by reference; each call below finishes before the loop moves on.
    http_answer = [&](const HttpCall&) {
      return Result<HttpReply>(reply(200, R"({"roleCredentials":{"accessKeyId":"AK",)"
                                          R"("secretAccessKey":"s","expiration":)" +
                                              c.expiration + "}}"));
    };
    auto creds = credentials_for("corp");
    if (c.want) {
      ASSERT_TRUE(creds) << creds.error().report();
      EXPECT_EQ(creds->expiration, c.want);
    } else {
      ASSERT_FALSE(creds);
      EXPECT_THAT(creds.error().report(), HasSubstr("holds an invalid expiration"));
    }
  }
}

// No token has been cached here, so the file for my-sso is absent.
TEST_F(Sso, MissingTokenOrSessionIsAClearError) {
  auto c = credentials_for("corp");
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().report(), HasSubstr("No cached SSO token for SSO session 'my-sso'; "
                                            "sign in with 'aws sso login --profile corp'"));
  EXPECT_THAT(credentials_for("orphan").error().report(),
              HasSubstr("sso_session 'nowhere' of profile 'orphan' is not defined"));

  // A cache file that exists but is not JSON gives a different error than a missing one, still
  // with no request sent.
  write(home_ / ".aws" / "sso" / "cache" / (config_internal::sha1_hex("my-sso") + ".json"),
        "{not json");
  EXPECT_THAT(credentials_for("corp").error().report(), HasSubstr("is not usable"));
  EXPECT_TRUE(http_calls.empty());
}

TEST_F(Sso, RefusedTokenAndEmptyAnswers) {
  cache_token("my-sso", at(std::chrono::hours(1)));
  // 401 is reported as a refused token; a 200 whose body lacks roleCredentials is its own error.
  http_answer = [](const HttpCall&) { return Result<HttpReply>(reply(401, "{}")); };
  EXPECT_THAT(credentials_for("corp").error().report(),
              HasSubstr("The SSO portal refused the cached token"));
  http_answer = [](const HttpCall&) { return Result<HttpReply>(reply(200, "{}")); };
  EXPECT_THAT(credentials_for("corp").error().report(), HasSubstr("holds no credentials"));
}

}  // namespace
}  // namespace kel::aws::testing
