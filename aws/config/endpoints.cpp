// Resolution of configured endpoint URLs.
#include "aws/config/endpoints.hpp"

#include <cctype>

#include "aws/config/text_util.hpp"

namespace kel::aws {

namespace {

// Upper-cases the id and turns spaces and dashes into underscores: "s3 control" gives
// "S3_CONTROL".
std::string env_suffix(std::string_view service_id) {
  std::string out;
  for (unsigned char c : service_id) {
    out += (c == ' ' || c == '-') ? '_' : static_cast<char>(std::toupper(c));
  }
  return out;
}

// The same mapping in lower case: "S3-Control" gives "s3_control".
std::string section_key(std::string_view service_id) {
  std::string out = config_internal::to_lower(service_id);
  for (char& c : out) {
    if (c == ' ' || c == '-') c = '_';
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_endpoint(std::string_view service_id, const Environment& env,
                                            const ProfileFiles& files,
                                            const std::string& profile_name) {
  const ProfileSection* profile = files.profile(profile_name);
  // The environment flag wins; the profile's setting is read only when the variable is unset or
  // not a boolean.
  std::optional<bool> ignore = env.flag("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (!ignore && profile != nullptr) {
    if (auto v = profile->get("ignore_configured_endpoint_urls")) {
      ignore = config_internal::parse_bool(*v);
    }
  }
  if (ignore.value_or(false)) return std::nullopt;

  // The service's own variable comes before the general AWS_ENDPOINT_URL.
  if (auto v = env.get("AWS_ENDPOINT_URL_" + env_suffix(service_id))) return v;
  if (auto v = env.get("AWS_ENDPOINT_URL")) return v;
  if (profile == nullptr) return std::nullopt;
  if (auto services = profile->get("services")) {
    if (const ProfileSection* section = files.services_section(*services)) {
      auto sub = section->subsections.find(section_key(service_id));
      if (sub != section->subsections.end()) {
        auto url = sub->second.find("endpoint_url");
        // An empty endpoint_url in the services subsection falls through to the profile's own
        // endpoint_url.
        if (url != sub->second.end() && !url->second.empty()) return url->second;
      }
    }
  }
  return profile->get("endpoint_url");
}

}  // namespace kel::aws
