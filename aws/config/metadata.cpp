// Credentials from the machine around the program: a container credentials endpoint
// (ECS, EKS Pod Identity, or a local agent) and the EC2 instance metadata service (IMDSv2).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"

namespace kel::aws::config_internal {

namespace {

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

bool is_allowed_container_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = to_lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#", or at the end of the URL.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information in front of the host would let "127.0.0.1@elsewhere" pass as loopback.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  std::string_view after;
  // A bracketed IPv6 host keeps its colons: "[::1]:80" gives host "::1" and the remainder ":80".
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    after = authority.substr(close + 1);
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    after = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
  }
  if (host.empty()) return false;
  // Anything after the host must be ":" followed by one or more digits, so "[::1]x" and "host:"
  // are refused.
  if (!after.empty()) {
    if (after.front() != ':' || after.size() == 1) return false;
    for (char c : after.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  if (scheme == "https") return true;
  return scheme == "http" && is_loopback_host(host);
}

MaybeCredentials container_credentials(const SourceContext& ctx) {
  const std::string context = "Failed to load container credentials";
  std::string url;
  // The relative URI wins when both variables are set. It is appended to the fixed container
  // endpoint address.
  if (auto relative = ctx.env.get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    // Anything but a path would move the request to another host.
    if (!relative->starts_with("/")) {
      return fail(context, Error("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI does not start with '/'"));
    }
    url = "http://169.254.170.2" + *relative;
  } else if (auto full = ctx.env.get("AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    if (!is_allowed_container_url(*full)) {
      return fail(context, Error("AWS_CONTAINER_CREDENTIALS_FULL_URI is refused: it must be an "
                                 "https URL or an http URL of a loopback address"));
    }
    url = *full;
  } else {
    // Neither variable is set, so there are no credentials from here and the chain moves on.
    return std::optional<Credentials>{};
  }

  std::optional<std::string> token;
  // The token file beats the token variable. The file is read up to 64 KiB (64 << 10) and trimmed,
  // while the variable's value is used as it is.
  if (auto file = ctx.env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto text = read_optional_file(*file, "container authorization token file", 64 << 10);
    if (!text) return fail(context, text.error());
    // The read answers an error for a file that cannot be read, and no text for one that does not
    // exist; both fail here.
    if (!*text) {
      return fail(context, Error("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE names a missing file"));
    }
    token = std::string(trim(**text));
  } else {
    token = ctx.env.get("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  // A line break in the token could add headers to the request, so such a token is refused before
  // any request is made.
  if (token && !is_header_safe(*token)) {
    return fail(context, Error("the container authorization token holds a line break"));
  }
  // Unlike the instance metadata source, a missing HTTP client is an error here, because an
  // endpoint has been configured.
  if (!ctx.services.http) return fail(context, missing_service("HTTP client"));

  HttpCall call;
  call.method = "GET";
  call.url = url;
  call.headers = {{"Accept", "application/json"}};
  // An empty token sends no Authorization header.
  if (token && !token->empty()) call.headers.emplace_back("Authorization", *token);
  call.timeout = std::chrono::seconds(5);
  auto reply = ctx.services.http(call);
  if (!reply) return fail(context, reply.error());
  // Only status 200 is accepted; a redirect or any other status fails.
  if (reply->status != 200) {
    return fail(context, Error("the container credentials endpoint answered HTTP " +
                               std::to_string(reply->status)));
  }
  auto c = credentials_from_json(
      reply->body, {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}, "EcsContainer");
  if (!c) return fail(context, c.error());
  return std::optional<Credentials>(std::move(*c));
}

bool instance_metadata_disabled(const SourceContext& ctx) {
  // An unset variable counts as not disabled.
  return ctx.env.flag("AWS_EC2_METADATA_DISABLED").value_or(false);
}

namespace {

// The environment variable beats the profile setting, and an explicit endpoint beats the endpoint
// mode. Mode "IPv6", in any case, picks the IPv6 address; any other mode picks the IPv4 one.
std::string metadata_endpoint(const SourceContext& ctx) {
  const ProfileSection* p = ctx.profiles.files.profile(ctx.profile_name);
  // p is null when the selected profile is not defined, and then only the environment counts.
  auto setting = [&](const char* env, const char* key) -> std::optional<std::string> {
    if (auto v = ctx.env.get(env)) return v;
    return p != nullptr ? p->get(key) : std::nullopt;
  };
  std::string ep;
  if (auto v = setting("AWS_EC2_METADATA_SERVICE_ENDPOINT", "ec2_metadata_service_endpoint")) {
    ep = *v;
  } else if (auto mode = setting("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                                 "ec2_metadata_service_endpoint_mode");
             mode && iequals(*mode, "IPv6")) {
    ep = "http://[fd00:ec2::254]";
  } else {
    ep = "http://169.254.169.254";
  }
  while (ep.ends_with('/')) ep.pop_back();
  return ep;
}

// A role name has 1 to 128 characters, each a letter, digit or one of "+=,.@_-". With no "/", "?"
// or "#" allowed, the name appended to the credentials path cannot change which URL is requested.
bool is_role_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) ||
          std::string_view("+=,.@_-").find(static_cast<char>(c)) != std::string_view::npos))
      return false;
  }
  return true;
}

}  // namespace

MaybeCredentials instance_metadata_credentials(const SourceContext& ctx) {
  // Disabled metadata or no HTTP client gives no credentials rather than an error. The default
  // chain then ends with its nothing-found message.
  if (instance_metadata_disabled(ctx) || !ctx.services.http) return std::optional<Credentials>{};
  const std::string context = "Failed to load instance metadata credentials";
  const std::string ep = metadata_endpoint(ctx);

  HttpCall put;
  put.method = "PUT";
  put.url = ep + "/latest/api/token";
  // The session token is requested with a lifetime of 21600 seconds, which is six hours. Every
  // request in this function waits at most one second.
  put.headers = {{"x-aws-ec2-metadata-token-ttl-seconds", "21600"}};
  put.timeout = std::chrono::seconds(1);
  auto token_reply = ctx.services.http(put);
  // No answer, or a refusal of tokens: not on an instance whose metadata can be used.
  if (!token_reply || token_reply->status == 403 || token_reply->status == 404 ||
      token_reply->status == 405) {
    return std::optional<Credentials>{};
  }
  // Any other status means a metadata service answered but cannot be used, which is an error.
  if (token_reply->status != 200) {
    return fail(context, Error("the instance metadata service answered HTTP " +
                               std::to_string(token_reply->status) + " to the token request"));
  }
  // The token is trimmed and must be non-empty and free of line breaks, since it goes into a
  // header of each later request.
  std::string token(trim(token_reply->body));
  if (token.empty() || !is_header_safe(token)) {
    return fail(context, Error("the instance metadata service gave an unusable token"));
  }

  auto get = [&](const std::string& path) {
    HttpCall call;
    call.method = "GET";
    call.url = ep + path;
    call.headers = {{"x-aws-ec2-metadata-token", token}};
    call.timeout = std::chrono::seconds(1);
    return ctx.services.http(call);
  };
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  auto roles = get(base);
  if (!roles) return fail(context, roles.error());
  // A 404 on the listing means the instance has no role attached: no credentials, and no error.
  if (roles->status == 404) return std::optional<Credentials>{};
  if (roles->status != 200) {
    return fail(context, Error("the instance metadata service answered HTTP " +
                               std::to_string(roles->status) + " for the role name"));
  }
  std::string_view listing = roles->body;
  // Only the first line of the listing is used, trimmed: "web-role\nother\n" gives "web-role".
  std::string role(trim(listing.substr(0, listing.find('\n'))));
  if (!is_role_name(role)) {
    return fail(context, Error("the instance metadata service named no usable role"));
  }
  auto answer = get(base + role);
  if (!answer) return fail(context, answer.error());
  if (answer->status != 200) {
    return fail(context, Error("the instance metadata service answered HTTP " +
                               std::to_string(answer->status) + " for the role credentials"));
  }
  auto doc = nlohmann::json::parse(answer->body, nullptr, false);
  // The body is parsed here only for Code. A string other than "Success" fails; a missing or
  // non-string Code passes on to the field checks.
  if (doc.is_object()) {
    auto code = doc.find("Code");
    if (code != doc.end() && code->is_string() && code->get<std::string>() != "Success") {
      return fail(context, Error("the instance metadata service reported a failure code"));
    }
  }
  auto c =
      credentials_from_json(answer->body, {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"},
                            "Ec2InstanceMetadata");
  if (!c) return fail(context, c.error());
  return std::optional<Credentials>(std::move(*c));
}

}  // namespace kel::aws::config_internal
