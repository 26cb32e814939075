// Endpoint URLs configured for a service outside the code: AWS_ENDPOINT_URL_<SERVICE>, then
// AWS_ENDPOINT_URL, then the profile's services section, then the profile's endpoint_url;
// nothing at all when AWS_IGNORE_CONFIGURED_ENDPOINT_URLS (or the profile's
// ignore_configured_endpoint_urls) is true.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aws/config/environment.hpp"
#include "aws/config/profile_files.hpp"

namespace kel::aws {

// `service_id` is the service's identifier as the services section spells it: "s3", "sts".
std::optional<std::string> resolve_endpoint(std::string_view service_id, const Environment& env,
                                            const ProfileFiles& files,
                                            const std::string& profile_name);

}  // namespace kel::aws
