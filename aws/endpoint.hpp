// Where requests go: endpoint URLs (the default AWS ones or an override), and the S3
// addressing of a bucket and key on an endpoint (virtual-hosted or path-style).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kel::aws {

struct Endpoint {
  std::string scheme{};  // "https" or "http"
  std::string host{};    // a name, an IPv4 address or a bracketed IPv6 address
  std::optional<int> port{};
  std::string base_path{};  // "" or a prefix such as "/s3", without a trailing "/"

  // host, or host:port when the port is not the scheme's default.
  std::string host_header() const;
};

// "scheme://host[:port][/path]" with scheme http or https; no user info, query or fragment.
Result<Endpoint> parse_endpoint(std::string_view url);

// The regional endpoints, e.g. https://s3.eu-west-1.amazonaws.com. A region that is not a
// plain name of letters, digits and "-" cannot become part of a host name and is refused.
Result<Endpoint> default_s3_endpoint(std::string_view region);
Result<Endpoint> default_sts_endpoint(std::string_view region);

// True when the bucket can be a host name label: 3 to 63 characters of a-z, 0-9, "-" and
// ".", starting and ending with a letter or digit, no "..", not an IPv4 address; over https
// also without "." (a wildcard certificate covers one label only).
bool is_virtual_host_bucket(std::string_view bucket, bool https);

struct S3Target {
  std::string scheme{};
  std::string host{};  // the Host header value
  std::string path{};  // percent-encoded, starting with "/"
};

// The address of `key` (may be empty: the bucket itself) in `bucket`. Virtual-hosted
// ("bucket.host/key") unless path style is forced, the bucket cannot be a host label, or the
// endpoint is an IP address or "localhost"; then path-style ("host/bucket/key"). Each path
// segment of the key is percent-encoded once; "/", "//" and ".." stay as they are.
S3Target s3_target(const Endpoint& endpoint, std::string_view bucket, std::string_view key,
                   bool force_path_style);

}  // namespace kel::aws
