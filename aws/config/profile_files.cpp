// Merging of the shared config and credentials files into profiles.
#include "aws/config/profile_files.hpp"

#include "aws/config/text_util.hpp"

namespace kel::aws {

namespace fs = std::filesystem;
using config_internal::read_optional_file;
using config_internal::trim;

// An empty value counts as absent, so a line "region =" makes get return none and has return
// false.
std::optional<std::string> ProfileSection::get(std::string_view key) const {
  auto it = properties.find(std::string(key));
  if (it == properties.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

namespace {

// Returns a pointer into the map, which stays valid only while that map is unchanged; null when
// the name is missing.
const ProfileSection* find(const std::map<std::string, ProfileSection>& m,
                           const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

// Each property and each subsection key overwrites what is already there, so merging sections in
// order lets the later one win while keeping keys only earlier ones set.
void merge_into(ProfileSection& into, const IniSection& from) {
  for (const auto& [k, v] : from.properties) into.properties[k] = v;
  for (const auto& [k, sub] : from.subsections) {
    for (const auto& [sk, sv] : sub) into.subsections[k][sk] = sv;
  }
}

// "profile  name" -> "name"; anything else -> none.
std::optional<std::string> after_prefix(std::string_view header, std::string_view prefix) {
  if (!header.starts_with(prefix)) return std::nullopt;
  std::string_view rest = header.substr(prefix.size());
  // The prefix must be followed by a space or tab, so "profiles dev" and a bare "profile" give
  // none; the rest is trimmed, so "profile  dev " gives "dev".
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
  rest = trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace

const ProfileSection* ProfileFiles::profile(const std::string& name) const {
  return find(profiles, name);
}
const ProfileSection* ProfileFiles::sso_session(const std::string& name) const {
  return find(sso_sessions, name);
}
const ProfileSection* ProfileFiles::services_section(const std::string& name) const {
  return find(services, name);
}

ProfileFiles parse_profile_files(std::string_view config_text, std::string_view credentials_text) {
  ProfileFiles out;
  auto config = parse_ini(config_text);
  // "[profile default]" wins over "[default]", whatever their order in the file.
  for (const auto& s : config) {
    // Only a header exactly equal to "default" is taken here; any other config section without a
    // known prefix is ignored.
    if (s.name == "default") merge_into(out.profiles["default"], s);
  }
  for (const auto& s : config) {
    if (auto name = after_prefix(s.name, "profile")) {
      merge_into(out.profiles[*name], s);
    } else if (auto session = after_prefix(s.name, "sso-session")) {
      merge_into(out.sso_sessions[*session], s);
    } else if (auto services = after_prefix(s.name, "services")) {
      merge_into(out.services[*services], s);
    }
  }
  // Credentials sections are merged after the config file, so their values override it; their
  // names take no prefix, and a section with an empty name is skipped.
  for (const auto& s : parse_ini(credentials_text)) {
    if (!s.name.empty()) merge_into(out.profiles[s.name], s);
  }
  return out;
}

namespace {

fs::path expand_home(const std::string& p, const std::optional<fs::path>& home) {
  // "~" and "~/..." expand only when a home is known; otherwise, and for other forms such as
  // "~user", the path is kept as written.
  if (p == "~") return home ? *home : fs::path(p);
  if (p.starts_with("~/") && home) return *home / p.substr(2);
  return fs::path(p);
}

}  // namespace

ProfilePaths profile_paths(const Environment& env, const std::optional<fs::path>& home) {
  ProfilePaths p;
  // The environment variable is used even when no home is known; with neither, the path stays
  // empty and load_profile_files does not read it.
  if (auto c = env.get("AWS_CONFIG_FILE")) {
    p.config = expand_home(*c, home);
  } else if (home) {
    p.config = *home / ".aws" / "config";
  }
  if (auto c = env.get("AWS_SHARED_CREDENTIALS_FILE")) {
    p.credentials = expand_home(*c, home);
  } else if (home) {
    p.credentials = *home / ".aws" / "credentials";
  }
  return p;
}

LoadedProfiles load_profile_files(const ProfilePaths& paths) {
  LoadedProfiles out;
  out.paths = paths;
  // An empty path is not read at all, and a read that fails or finds no file gives empty text to
  // the parser below.
  auto config = paths.config.empty() ? Result<std::optional<std::string>>()
                                     : read_optional_file(paths.config, "AWS config file");
  auto credentials = paths.credentials.empty()
                         ? Result<std::optional<std::string>>()
                         : read_optional_file(paths.credentials, "AWS credentials file");
  // Only one error is kept, the config file's before the credentials file's, and parsing still
  // goes on with whatever text was read.
  if (!config) out.error = config.error();
  if (!credentials && !out.error) out.error = credentials.error();
  out.files = parse_profile_files(config && *config ? **config : std::string(),
                                  credentials && *credentials ? **credentials : std::string());
  return out;
}

}  // namespace kel::aws
