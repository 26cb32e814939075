// Merging of the shared config and credentials files into profiles, and where they are read.
#include "aws/config/profile_files.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kel::aws {
namespace {

// The section name after "profile" has surrounding tabs and spaces trimmed. [stray] and [profilex]
// are ignored because a config profile needs "profile" followed by whitespace. That leaves three
// profiles: default, dev and spaced. sso-session and services sections are kept apart, with
// services holding nested subsections such as s3.
TEST(ProfileFiles, SectionKindsOfTheConfigFile) {
  auto files = parse_profile_files(
      "[default]\nregion = a\n"
      "[profile dev]\nregion = b\n"
      "[profile\tspaced ]\nregion = c\n"
      "[stray]\nregion = d\n"  // the config file needs the "profile" prefix
      "[profilex]\nregion = e\n"
      "[sso-session corp]\nsso_region = f\n"
      "[services local]\ns3 =\n  endpoint_url = g\n",
      "");
  ASSERT_NE(files.profile("dev"), nullptr);
  EXPECT_EQ(files.profile("default")->get("region"), "a");
  EXPECT_EQ(files.profile("dev")->get("region"), "b");
  ASSERT_NE(files.profile("spaced"), nullptr);
  EXPECT_EQ(files.profile("stray"), nullptr);
  EXPECT_EQ(files.profile("profilex"), nullptr);
  EXPECT_EQ(files.profiles.size(), 3u);
  ASSERT_NE(files.sso_session("corp"), nullptr);
  EXPECT_EQ(files.sso_session("corp")->get("sso_region"), "f");
  ASSERT_NE(files.services_section("local"), nullptr);
  EXPECT_EQ(files.services_section("local")->subsections.at("s3").at("endpoint_url"), "g");
}

// Keys set in both [profile default] and [default] take the former's value whatever their order.
// Keys only in [default], such as x, are still merged in.
TEST(ProfileFiles, ProfileDefaultWinsOverDefaultInEitherOrder) {
  auto files =
      parse_profile_files("[profile default]\nregion = p\n[default]\nregion = d\nx = 1\n", "");
  EXPECT_EQ(files.profile("default")->get("region"), "p");
  EXPECT_EQ(files.profile("default")->get("x"), "1");
}

// Credentials file section names are taken literally, so "[profile odd]" names a profile called
// "profile odd". Its keys override config keys one by one, so region survives.
TEST(ProfileFiles, CredentialsFileNamesAreLiteralAndWinOverTheConfigFile) {
  auto files =
      parse_profile_files("[profile dev]\naws_access_key_id = from-config\nregion = r\n",
                          "[dev]\naws_access_key_id = from-credentials\n[profile odd]\nk = v\n");
  EXPECT_EQ(files.profile("dev")->get("aws_access_key_id"), "from-credentials");
  EXPECT_EQ(files.profile("dev")->get("region"), "r");
  EXPECT_NE(files.profile("profile odd"), nullptr);
  EXPECT_EQ(files.profile("odd"), nullptr);
}

// "region =" with nothing after it leaves the key unset.
TEST(ProfileFiles, EmptyValuesCountAsUnset) {
  auto files = parse_profile_files("[profile a]\nregion =\n", "");
  EXPECT_FALSE(files.profile("a")->has("region"));
}

// Default paths sit under home/.aws, and the environment variables override them. A leading "~/"
// is expanded against the given home. With no home, the config path is empty.
TEST(ProfilePaths, EnvironmentOverridesHomeAndTildeExpands) {
  Environment none;
  auto p = profile_paths(none, std::filesystem::path("/h"));
  EXPECT_EQ(p.config, "/h/.aws/config");
  EXPECT_EQ(p.credentials, "/h/.aws/credentials");
  Environment env({{"AWS_CONFIG_FILE", "~/cfg"}, {"AWS_SHARED_CREDENTIALS_FILE", "/abs/creds"}});
  p = profile_paths(env, std::filesystem::path("/h"));
  EXPECT_EQ(p.config, "/h/cfg");
  EXPECT_EQ(p.credentials, "/abs/creds");
  EXPECT_TRUE(profile_paths(none, std::nullopt).config.empty());
}

// Nonexistent files give empty profiles and no error. A directory is an error whose message
// contains its path.
TEST(ProfilePaths, MissingFilesAreEmptyAndUnreadableOnesAnError) {
  testing::TempDir dir;
  auto loaded = load_profile_files({dir.path() / "nope", dir.path() / "nope2"});
  EXPECT_FALSE(loaded.error);
  EXPECT_TRUE(loaded.files.profiles.empty());

  loaded = load_profile_files({dir.path(), dir.path() / "nope"});  // a folder, not a file
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->message().find(dir.path().string()), std::string::npos);
}

}  // namespace
}  // namespace kel::aws
