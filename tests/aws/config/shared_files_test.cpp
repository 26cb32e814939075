// Every file the loader reads, with each kind of thing in its place: a regular file or a link
// to one is read; a FIFO, a link to /dev/zero, a folder or a file over 16 MiB fails at once
// with an error that names the file; a missing one is what it always was.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "tests/support/file_kinds.hpp"

namespace kel::aws::testing {
namespace {

using kel::testing::FileKind;
using ::testing::HasSubstr;

constexpr std::uint64_t kLimit = 16u << 20;

// Puts each kind at `path` in turn; `check` gets the kind and, for the refused ones, the exact
// error text that must name the file.
template <class F>
void for_each_kind(const fs::path& path, const std::string& text, const std::string& kind,
                   F check) {
  for (const auto& c : kel::testing::file_kind_cases()) {
    SCOPED_TRACE(c.name);
    kel::testing::make_file_kind(path, c.kind, text, kLimit);
    std::optional<std::string> refusal;
    if (auto why = kel::testing::refusal_of(c.kind, "16 MiB")) {
      refusal = "Cannot read " + kind + " '" + path.string() + "': " + *why;
    }
    check(c.kind, refusal);
  }
}

// True when the error or one of its causes reads exactly `message`.
bool chain_holds(const Error& error, const std::string& message) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message() == message) return true;
  }
  return false;
}

// One credentials answer for `kind`: refused with the text that names the file, failed with
// `missing` when there is no file, else credentials with the access key id `key_id`.
void expect_answer(FileKind kind, const std::optional<std::string>& refusal,
                   const Result<Credentials>& c, const std::string& missing,
                   const std::string& key_id) {
  if (refusal) {
    ASSERT_FALSE(c);
    EXPECT_TRUE(chain_holds(c.error(), *refusal)) << c.error().report();
  } else if (kind == FileKind::Missing) {
    ASSERT_FALSE(c);
    EXPECT_THAT(c.error().report(), HasSubstr(missing));
  } else {
    ASSERT_TRUE(c) << c.error().report();
    EXPECT_EQ(c->access_key_id, key_id);
  }
}

class SharedFiles : public LoaderTest {};

TEST_F(SharedFiles, TheConfigAndCredentialsFiles) {
  struct File {
    fs::path path;
    std::string kind;
    std::string text;
  };
  const File files[] = {
      {home_ / ".aws" / "config", "AWS config file",
       "[profile p]\naws_access_key_id = AK-p\naws_secret_access_key = s\n"},
      {home_ / ".aws" / "credentials", "AWS credentials file",
       "[p]\naws_access_key_id = AK-p\naws_secret_access_key = s\n"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.kind);
    for_each_kind(f.path, f.text, f.kind, [&](FileKind kind, std::optional<std::string> refusal) {
      SdkConfig config = kel::testing::read_without_hanging(f.path, [&] { return load("p"); });
      // Kept beside the credentials too, for whoever builds a client on the configuration.
      EXPECT_EQ(config.file_error ? std::optional(config.file_error->message()) : std::nullopt,
                refusal);
      expect_answer(kind, refusal, config.credentials(), "profile 'p' is not defined", "AK-p");
    });
    fs::remove_all(f.path);
  }
}

// The null device reads as an empty file, as the AWS tools read it.
TEST_F(SharedFiles, DevNullIsAnEmptyFile) {
  env_.set("AWS_CONFIG_FILE", "/dev/null");
  env_.set("AWS_SHARED_CREDENTIALS_FILE", "/dev/null");
  env_.set("AWS_ACCESS_KEY_ID", "AK-env");
  env_.set("AWS_SECRET_ACCESS_KEY", "s");
  SdkConfig config = load("default");
  EXPECT_FALSE(config.file_error);
  auto c = config.credentials();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->access_key_id, "AK-env");
}

TEST_F(SharedFiles, TheSsoTokenCache) {
  write_config(
      "[profile corp]\nsso_session = my-sso\nsso_account_id = 1\nsso_role_name = r\n"
      "[sso-session my-sso]\nsso_start_url = https://corp.awsapps.com/start\n"
      "sso_region = us-east-2\n");
  http_answer = [](const HttpCall&) {
    return Result<HttpReply>(
        reply(200, R"({"roleCredentials":{"accessKeyId":"AK-sso","secretAccessKey":"s"}})"));
  };
  const fs::path cache =
      home_ / ".aws" / "sso" / "cache" / (config_internal::sha1_hex("my-sso") + ".json");
  const std::string token =
      R"({"accessToken":"t","expiresAt":")" + at(std::chrono::hours(1)) + R"("})";
  for_each_kind(
      cache, token, "SSO token cache file", [&](FileKind kind, std::optional<std::string> refusal) {
        expect_answer(
            kind, refusal,
            kel::testing::read_without_hanging(cache, [&] { return credentials_for("corp"); }),
            "No cached SSO token for SSO session 'my-sso'", "AK-sso");
      });
}

TEST_F(SharedFiles, TheWebIdentityTokenFile) {
  const fs::path token = tmp_.path() / "token";
  write_config("[profile w]\nrole_arn = arn:aws:iam::1:role/w\nweb_identity_token_file = " +
               token.string() + "\n");
  http_answer = [](const HttpCall&) {
    return Result<HttpReply>(
        reply(200,
              "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
              "<AccessKeyId>AK-web</AccessKeyId><SecretAccessKey>s</SecretAccessKey>"
              "</Credentials></AssumeRoleWithWebIdentityResult>"
              "</AssumeRoleWithWebIdentityResponse>"));
  };
  for_each_kind(
      token, "header.payload.sig", "web identity token file",
      [&](FileKind kind, std::optional<std::string> refusal) {
        expect_answer(
            kind, refusal,
            kel::testing::read_without_hanging(token, [&] { return credentials_for("w"); }),
            "The web identity token file " + token.string() + " does not exist", "AK-web");
      });
}

// A credential_process that never stops writing: reading stops at 1 MiB, the command is
// killed and reaped, and the credentials fail naming the profile.
TEST_F(SharedFiles, AnEndlessCredentialProcessIsCutOffAndReaped) {
  const fs::path pid_file = tmp_.path() / "pid";
  write_config("[profile endless]\ncredential_process = echo $$ > '" + pid_file.string() +
               "'; exec yes\n");
  auto s = services();
  s.run_process = run_shell_command;
  auto c = load_config_for_profile("endless", "eu-west-1", s).credentials();
  ASSERT_FALSE(c);
  const std::string report = c.error().report();
  EXPECT_THAT(report, HasSubstr("credential_process of profile 'endless' could not be run"));
  EXPECT_THAT(report, HasSubstr("The command wrote more than 1048576 bytes of output"));
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Reaped, not merely killed: a zombie child would still answer to its pid.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kel::aws::testing
