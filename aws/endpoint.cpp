// Endpoint URLs and S3 addressing.
#include "aws/endpoint.hpp"

#include <cctype>

#include "aws/encoding.hpp"
#include "aws/errors.hpp"

namespace kel::aws {

namespace {

bool is_ipv4(std::string_view host) {
  int dots = 0, digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Only letters, digits and "-", from 1 to 63 characters.
bool is_region_name(std::string_view region) {
  if (region.empty() || region.size() > 63) return false;
  for (char c : region) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

Error bad_endpoint(std::string_view why) {
  return client_error(ErrorKind::Construction, "invalid endpoint URL: " + std::string(why));
}

std::string dns_suffix(std::string_view region) {
  return region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
}

}  // namespace

// "https" with port 443 gives the bare host, and so does no port at all, but port 9000 gives
// "host:9000".
std::string Endpoint::host_header() const {
  bool default_port =
      !port || (scheme == "https" && *port == 443) || (scheme == "http" && *port == 80);
  return default_port ? host : host + ":" + std::to_string(*port);
}

Result<Endpoint> parse_endpoint(std::string_view url) {
  Endpoint ep;
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail(bad_endpoint("no scheme"));
  for (char c : url.substr(0, sep)) {
    ep.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ep.scheme != "https" && ep.scheme != "http") {
    return fail(bad_endpoint("scheme must be http or https"));
  }
  std::string_view rest = url.substr(sep + 3);
  std::size_t path_start = rest.find('/');
  // The authority ends at the first "/", and the rest becomes the base path. An "@" means user
  // info and "?" or "#" a query or fragment, in either part.
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? "" : rest.substr(path_start);
  if (authority.find_first_of("@?#") != std::string_view::npos ||
      path.find_first_of("?#") != std::string_view::npos) {
    return fail(bad_endpoint("user info, query and fragment are not allowed"));
  }
  std::string_view host_part = authority;
  std::string_view port_part;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(bad_endpoint("unclosed IPv6 address"));
    // The brackets stay part of the host. After "]" only ":" and a port may follow.
    host_part = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return fail(bad_endpoint("junk after IPv6 address"));
      port_part = after.substr(1);
    }
    for (char c : host_part.substr(1, host_part.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return fail(bad_endpoint("bad IPv6 address"));
      }
    }
  } else {
    // A plain host splits at its first ":", so a second colon lands in the port and fails the
    // digit check.
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host_part = authority.substr(0, colon);
      port_part = authority.substr(colon + 1);
    }
    for (char c : host_part) {
      if (!is_host_char(c)) return fail(bad_endpoint("bad host name"));
    }
  }
  if (host_part.empty()) return fail(bad_endpoint("no host"));
  ep.host = std::string(host_part);
  // Host names are stored lower-cased.
  for (char& c : ep.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A trailing ":" with nothing after it counts as a bad port, not a missing one.
  if (!port_part.empty() || authority.ends_with(":")) {
    // Allowing at most five digits keeps the sum far from int overflow. Then 0 and values over
    // 65535, such as "99999", are refused.
    if (port_part.empty() || port_part.size() > 5) return fail(bad_endpoint("bad port"));
    int port = 0;
    for (char c : port_part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail(bad_endpoint("bad port"));
      port = port * 10 + (c - '0');
    }
    if (port == 0 || port > 65535) return fail(bad_endpoint("bad port"));
    ep.port = port;
  }
  while (path.ends_with("/")) path.remove_suffix(1);
  ep.base_path = std::string(path);
  return ep;
}

Result<Endpoint> default_s3_endpoint(std::string_view region) {
  if (!is_region_name(region)) {
    return fail(client_error(ErrorKind::Construction, "invalid region name"));
  }
  // No port and an empty base path. Regions starting with "cn-" get the ".amazonaws.com.cn"
  // suffix.
  return Endpoint{"https", "s3." + std::string(region) + dns_suffix(region), std::nullopt, ""};
}

Result<Endpoint> default_sts_endpoint(std::string_view region) {
  if (!is_region_name(region)) {
    return fail(client_error(ErrorKind::Construction, "invalid region name"));
  }
  return Endpoint{"https", "sts." + std::string(region) + dns_suffix(region), std::nullopt, ""};
}

bool is_virtual_host_bucket(std::string_view bucket, bool https) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    char c = bucket[i];
    if (!alnum(c) && c != '-' && c != '.') return false;
    // The last character is already known to be a letter or digit, so a "." is never last and
    // bucket[i + 1] stays in range.
    if (c == '.' && (https || bucket[i + 1] == '.')) return false;
  }
  return !is_ipv4(bucket);
}

S3Target s3_target(const Endpoint& endpoint, std::string_view bucket, std::string_view key,
                   bool force_path_style) {
  // Bracketed IPv6, dotted IPv4 and "localhost" hosts have no DNS name to put a bucket in front
  // of, so they always get path style.
  bool ip_host =
      endpoint.host.starts_with("[") || is_ipv4(endpoint.host) || endpoint.host == "localhost";
  bool virtual_host =
      !force_path_style && !ip_host && is_virtual_host_bucket(bucket, endpoint.scheme == "https");
  S3Target target;
  target.scheme = endpoint.scheme;
  std::string host_header = endpoint.host_header();
  target.path = endpoint.base_path;
  if (virtual_host) {
    // The bucket goes in front of the whole host header, port included, e.g. "b.example:9000".
    target.host = std::string(bucket) + "." + host_header;
  } else {
    target.host = std::move(host_header);
    target.path += '/';
    // Unlike the key, the bucket is encoded without keeping "/".
    target.path += uri_encode(bucket, false);
  }
  if (!key.empty() || virtual_host) {
    target.path += '/';
    target.path += uri_encode(key, true);
  }
  return target;
}

}  // namespace kel::aws
