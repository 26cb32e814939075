// The profiles, sso-session and services sections of the shared config and credentials files,
// merged as the AWS tools merge them: "[default]" and "[profile name]" in the config file,
// "[name]" in the credentials file, whose values win over the config file's.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/config/environment.hpp"
#include "aws/config/ini.hpp"
#include "platform/error.hpp"

namespace kel::aws {

struct ProfileSection {
  IniProperties properties;
  std::map<std::string, IniProperties> subsections;

  // A property that is present with a non-empty value.
  std::optional<std::string> get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key).has_value(); }
};

struct ProfileFiles {
  std::map<std::string, ProfileSection> profiles;
  std::map<std::string, ProfileSection> sso_sessions;
  std::map<std::string, ProfileSection> services;

  const ProfileSection* profile(const std::string& name) const;
  const ProfileSection* sso_session(const std::string& name) const;
  const ProfileSection* services_section(const std::string& name) const;
};

ProfileFiles parse_profile_files(std::string_view config_text, std::string_view credentials_text);

struct ProfilePaths {
  std::filesystem::path config;       // empty when no home folder is known
  std::filesystem::path credentials;  // likewise
};

// AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE ("~/" expanded), else ~/.aws/config and
// ~/.aws/credentials.
ProfilePaths profile_paths(const Environment& env,
                           const std::optional<std::filesystem::path>& home);

struct LoadedProfiles {
  ProfilePaths paths;
  ProfileFiles files;
  std::optional<Error> error;  // a file that exists but cannot be read
};

// Missing files count as empty.
LoadedProfiles load_profile_files(const ProfilePaths& paths);

}  // namespace kel::aws
