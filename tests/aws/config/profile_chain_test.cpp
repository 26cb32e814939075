// Role profiles: source_profile chains and their cycles, credential_source, and web identity.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws::testing {
namespace {

using ::testing::HasSubstr;

// A bare LoaderTest; each test writes its own config.
class ProfileChain : public LoaderTest {};

TEST_F(ProfileChain, RolesAreAssumedFromTheBaseUpWithEachStepsCredentials) {
  write_config(
      "[profile base]\n"
      "aws_access_key_id = AK-base\naws_secret_access_key = s-base\n"
      "[profile middle]\n"
      "role_arn = arn:aws:iam::1:role/middle\nsource_profile = base\n"
      "external_id = ext-1\nduration_seconds = 1800\n"
      "[profile top]\n"
      "role_arn = arn:aws:iam::2:role/top\nsource_profile = middle\n"
      "role_session_name = my-session\n"
      "[services local]\nsts =\n  endpoint_url = http://sts.local\n"
      "[profile top-local]\nrole_arn = arn:aws:iam::2:role/top\nsource_profile = middle\n"
      "services = local\n");
  // The region given to load is passed to every AssumeRole call in the chain, as the loop below
  // checks.
  auto c = load("top", "eu-central-1").credentials();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "ASIA:top");
  EXPECT_EQ(c->provider_name, "AssumeRole");

  // base sets no role, so only middle's and top's roles are assumed, in that order.
  ASSERT_EQ(assume_calls.size(), 2u);
  EXPECT_EQ(assume_calls[0].role_arn, "arn:aws:iam::1:role/middle");
  EXPECT_EQ(assume_calls[0].source.access_key_id, "AK-base");
  EXPECT_EQ(assume_calls[0].external_id, "ext-1");
  EXPECT_EQ(assume_calls[0].duration_seconds, 1800);
  EXPECT_EQ(assume_calls[0].session_name, "kel-session-1893456000");
  EXPECT_EQ(assume_calls[1].role_arn, "arn:aws:iam::2:role/top");
  EXPECT_EQ(assume_calls[1].source.access_key_id, "ASIA:middle");
  EXPECT_EQ(assume_calls[1].session_name, "my-session");
  // external_id and duration_seconds apply only to the profile that sets them; top sets neither.
  EXPECT_FALSE(assume_calls[1].external_id);
  for (const auto& call : assume_calls) {
    EXPECT_EQ(call.region, "eu-central-1");
    // A profile without a services section gets no endpoint override.
    EXPECT_FALSE(call.endpoint);
  }

  assume_calls.clear();
  ASSERT_TRUE(load("top-local").credentials());
  ASSERT_EQ(assume_calls.size(), 2u);
  EXPECT_EQ(assume_calls[0].endpoint, "http://sts.local");
}

// Static keys end the chain even in a profile that also sets role_arn. self names itself as source
// but holds keys, so this is one assume call, not a cycle error.
TEST_F(ProfileChain, StaticKeysOfASourceProfileEndTheChain) {
  write_config(
      "[profile self]\nrole_arn = arn:aws:iam::1:role/self\nsource_profile = self\n"
      "aws_access_key_id = AK-self\naws_secret_access_key = s-self\n"
      "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
      "aws_access_key_id = AK-a\naws_secret_access_key = s-a\n"
      "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n");
  // Exactly one call: self's role, assumed with self's own keys.
  auto c = load("self").credentials();
  ASSERT_TRUE(c) << c.error().report();
  ASSERT_EQ(assume_calls.size(), 1u);
  EXPECT_EQ(assume_calls[0].source.access_key_id, "AK-self");

  // a -> b -> a ends at a's keys: b's role is assumed with them, then a's role.
  assume_calls.clear();
  c = load("a").credentials();
  ASSERT_TRUE(c) << c.error().report();
  ASSERT_EQ(assume_calls.size(), 2u);
  EXPECT_EQ(assume_calls[0].role_arn, "arn:aws:iam::1:role/b");
  EXPECT_EQ(assume_calls[0].source.access_key_id, "AK-a");
  EXPECT_EQ(assume_calls[1].role_arn, "arn:aws:iam::1:role/a");
}

// source_profile chains of n profiles: p0 (the selected one) -> p1 -> ... -> p<n-1>, which
// holds the keys.
std::string chain_of(int n) {
  // Profiles p0 to p(n-2) each set a role and name the next profile as source. For n = 1 only the
  // keyed profile p0 is written.
  std::string text;
  for (int i = 0; i + 1 < n; ++i) {
    text += "[profile p" + std::to_string(i) + "]\nrole_arn = arn:aws:iam::1:role/r" +
            std::to_string(i) + "\nsource_profile = p" + std::to_string(i + 1) + "\n";
  }
  // The last profile holds the keys that start the chain.
  return text + "[profile p" + std::to_string(n - 1) +
         "]\naws_access_key_id = AK\naws_secret_access_key = s\n";
}

// 32 profiles is the largest accepted chain: 31 roles are assumed, deepest first. r30 (sourced
// from p31's keys) comes first and r0 comes last.
TEST_F(ProfileChain, ChainsEndAt32ProfilesWhateverTheFileHolds) {
  write_config(chain_of(32));
  auto c = credentials_for("p0");
  ASSERT_TRUE(c) << c.error().report();
  ASSERT_EQ(assume_calls.size(), 31u);
  EXPECT_EQ(assume_calls.front().role_arn, "arn:aws:iam::1:role/r30");
  EXPECT_EQ(assume_calls.back().role_arn, "arn:aws:iam::1:role/r0");

  // One more, or the 2,900 that once exhausted the stack, are refused where the 32nd profile
  // would lead on.
  for (int n : {33, 2900}) {
    // For both 33 and 2900 the refusal names p31 and p32, so the walk stops at the limit and never
    // reads further.
    SCOPED_TRACE(n);
    assume_calls.clear();
    write_config(chain_of(n));
    auto refused = credentials_for("p0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Failed to load credentials for profile 'p0'");
    // The depth message is the only cause under the top message.
    EXPECT_EQ(refused.error().causes(),
              std::vector<std::string>{"source_profile chain is deeper than 32 profiles: it stops "
                                       "at profile 'p31', whose source_profile is 'p32'"});
    // The depth check happens before any role is assumed.
    EXPECT_TRUE(assume_calls.empty());
  }
}

// One broken config: a label, the config text, the profile to load, and text the report must
// contain.
struct BrokenChain {
  const char* what;
  const char* config;
  const char* profile;
  const char* error;
};

// Prints only the label when a case fails.
void PrintTo(const BrokenChain& c, std::ostream* os) {
  *os << c.what;
}

class BrokenChains : public LoaderTest, public ::testing::WithParamInterface<BrokenChain> {};

// Every broken chain fails under the standard top message, and no AssumeRole call is made.
TEST_P(BrokenChains, FailWithoutAssumingAnything) {
  write_config(GetParam().config);
  auto c = credentials_for(GetParam().profile);
  ASSERT_FALSE(c) << GetParam().what;
  EXPECT_EQ(c.error().message(),
            std::string("Failed to load credentials for profile '") + GetParam().profile + "'");
  EXPECT_THAT(c.error().report(), HasSubstr(GetParam().error)) << GetParam().what;
  EXPECT_TRUE(assume_calls.empty());
}

// A cycle's message lists the walk up to the repeated profile, even when the loop starts below the
// selected one (a -> b -> c -> b). A self reference is a cycle only when the profile holds no
// keys. The metadata case relies on the test environment disabling instance metadata. The
// container case sets no container variable.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenChains,
    ::testing::Values(
        BrokenChain{"two-profile cycle",
                    "[profile a]\nrole_arn = r:a\nsource_profile = b\n"
                    "[profile b]\nrole_arn = r:b\nsource_profile = a\n",
                    "a", "source_profile chain forms a cycle: a -> b -> a"},
        BrokenChain{"self reference without keys",
                    "[profile a]\nrole_arn = r:a\nsource_profile = a\n", "a", "cycle: a -> a"},
        BrokenChain{"cycle further down",
                    "[profile a]\nrole_arn = r:a\nsource_profile = b\n"
                    "[profile b]\nrole_arn = r:b\nsource_profile = c\n"
                    "[profile c]\nrole_arn = r:c\nsource_profile = b\n",
                    "a", "cycle: a -> b -> c -> b"},
        BrokenChain{"missing source profile",
                    "[profile a]\nrole_arn = r:a\nsource_profile = gone\n", "a",
                    "source_profile 'gone' of profile 'a' is not defined"},
        BrokenChain{"source profile without credentials",
                    "[profile a]\nrole_arn = r:a\nsource_profile = b\n[profile b]\nregion = x\n",
                    "a", "source_profile 'b' of profile 'a' holds no credentials"},
        BrokenChain{"role without a source", "[profile a]\nrole_arn = r:a\n", "a",
                    "sets role_arn without source_profile or credential_source"},
        BrokenChain{"both sources",
                    "[profile a]\nrole_arn = r:a\nsource_profile = a\n"
                    "credential_source = Environment\n",
                    "a", "sets both source_profile and credential_source"},
        BrokenChain{"unknown credential source",
                    "[profile a]\nrole_arn = r:a\ncredential_source = Moon\n", "a",
                    "unknown credential_source 'Moon'"},
        BrokenChain{"MFA cannot be asked for",
                    "[profile b]\naws_access_key_id = k\naws_secret_access_key = s\n"
                    "[profile a]\nrole_arn = r:a\nsource_profile = b\nmfa_serial = m\n",
                    "a", "needs an MFA code"},
        BrokenChain{"bad duration",
                    "[profile b]\naws_access_key_id = k\naws_secret_access_key = s\n"
                    "[profile a]\nrole_arn = r:a\nsource_profile = b\nduration_seconds = 1h\n",
                    "a", "invalid duration_seconds"},
        BrokenChain{"metadata source while disabled",
                    "[profile a]\nrole_arn = r:a\ncredential_source = Ec2InstanceMetadata\n", "a",
                    "instance metadata is disabled by AWS_EC2_METADATA_DISABLED"},
        BrokenChain{"container source without a container",
                    "[profile a]\nrole_arn = r:a\ncredential_source = EcsContainer\n", "a",
                    "no container credentials endpoint is configured"}));

// A failed AssumeRole yields exactly two causes: a wrapper naming the role ARN and profile, then
// the service's own message.
TEST_F(ProfileChain, FailedAssumeRoleNamesTheRoleAndKeepsTheCause) {
  write_config(
      "[profile b]\naws_access_key_id = k\naws_secret_access_key = s\n"
      "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n");
  // Every assume call fails. Only one is made, because b holds static keys.
  assume_answer = [](const AssumeRoleCall&) -> Result<Credentials> {
    return fail("service error");
  };
  auto c = credentials_for("a");
  ASSERT_FALSE(c);
  ASSERT_EQ(c.error().causes().size(), 2u);
  EXPECT_EQ(c.error().causes()[0], "Failed to assume role arn:aws:iam::1:role/a of profile 'a'");
  EXPECT_EQ(c.error().causes()[1], "service error");
}

// With credential_source = EcsContainer, the credentials fetched over HTTP become the source for
// the single AssumeRole call.
TEST_F(ProfileChain, ContainerCredentialSource) {
  write_config("[profile a]\nrole_arn = arn:aws:iam::1:role/a\ncredential_source = EcsContainer\n");
  env_.set("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/creds");
  // Every HTTP call gets this answer; the request URL is not checked here.
  http_answer = [](const HttpCall&) {
    return Result<HttpReply>(reply(200, R"({"AccessKeyId":"AK-task","SecretAccessKey":"s"})"));
  };
  auto c = credentials_for("a");
  ASSERT_TRUE(c) << c.error().report();
  ASSERT_EQ(assume_calls.size(), 1u);
  EXPECT_EQ(assume_calls[0].source.access_key_id, "AK-task");
  EXPECT_EQ(c->access_key_id, "ASIA:a");
}

// A web identity profile reads its token file and POSTs AssumeRoleWithWebIdentity to STS itself.
// This goes over HTTP, not through assume_calls.
TEST_F(ProfileChain, WebIdentityProfileAssumesItsRoleThroughSts) {
  write(tmp_.path() / "token", "header.payload.sig\n");
  write_config("[profile w]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = " +
               (tmp_.path() / "token").string() + "\nrole_session_name = sess\n");
  std::string expiry = at(std::chrono::hours(1));
  http_answer = [expiry](const HttpCall&) {
    return Result<HttpReply>(reply(
        200,
        "<AssumeRoleWithWebIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
        "<AssumeRoleWithWebIdentityResult><Credentials><AccessKeyId>AK-web</AccessKeyId>"
        "<SecretAccessKey>s-web</SecretAccessKey><SessionToken>t-web</SessionToken>"
        "<Expiration>" +
            expiry +
            "</Expiration></Credentials>"
            "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"));
  };
  auto c = load("w", "eu-west-3").credentials();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-web");
  EXPECT_EQ(c->session_token, "t-web");
  EXPECT_EQ(c->expiration, now() + std::chrono::hours(1));
  EXPECT_EQ(c->provider_name, "WebIdentityToken");
  EXPECT_TRUE(assume_calls.empty());
  ASSERT_EQ(http_calls.size(), 1u);
  EXPECT_EQ(http_calls[0].method, "POST");
  // The host is built from the region given to load.
  EXPECT_EQ(http_calls[0].url, "https://sts.eu-west-3.amazonaws.com");
  EXPECT_EQ(header(http_calls[0], "Authorization"), "");  // unsigned
  // The parameters appear in alphabetical order. Colons and slashes in the ARN are
  // percent-encoded, while the dots in the token are not.
  EXPECT_EQ(http_calls[0].body,
            "Action=AssumeRoleWithWebIdentity&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fw"
            "&RoleSessionName=sess&Version=2011-06-15&WebIdentityToken=header.payload.sig");
}

}  // namespace
}  // namespace kel::aws::testing
