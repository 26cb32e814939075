// Single sign-on credentials: the access token that "aws sso login" cached under
// ~/.aws/sso/cache, exchanged for role credentials by the SSO portal's GetRoleCredentials.
#include <limits>
#include <nlohmann/json.hpp>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"

namespace kel::aws::config_internal {

using nlohmann::json;

namespace {

// Appended only to the errors that a fresh sign-in can cure: no cached token, an unusable or
// expired token, or a refusal by the portal.
std::string login_hint(const std::string& profile) {
  return "; sign in with 'aws sso login --profile " + profile + "'";
}

}  // namespace

Result<SsoSettings> sso_settings(const ProfileFiles& files, const std::string& profile) {
  const ProfileSection* p = files.profile(profile);
  if (p == nullptr) return fail("profile '" + profile + "' is not defined");
  SsoSettings s;
  s.profile = profile;
  // With sso_session set, the start URL and region come from that section and both are required;
  // without it only sso_region is required and start_url may be empty.
  if (auto session = p->get("sso_session")) {
    const ProfileSection* section = files.sso_session(*session);
    if (section == nullptr) {
      return fail("sso_session '" + *session + "' of profile '" + profile + "' is not defined");
    }
    s.session_name = *session;
    s.start_url = section->get("sso_start_url").value_or("");
    s.sso_region = section->get("sso_region").value_or("");
    if (s.start_url.empty() || s.sso_region.empty()) {
      return fail("sso-session '" + *session + "' lacks sso_start_url or sso_region");
    }
  } else {
    s.start_url = p->get("sso_start_url").value_or("");
    s.sso_region = p->get("sso_region").value_or("");
    if (s.sso_region.empty()) return fail("profile '" + profile + "' lacks sso_region");
  }
  // Account and role are always read from the profile itself, whichever way the start URL and
  // region were found.
  s.account_id = p->get("sso_account_id").value_or("");
  s.role_name = p->get("sso_role_name").value_or("");
  if (s.account_id.empty() || s.role_name.empty()) {
    return fail("profile '" + profile + "' lacks sso_account_id or sso_role_name");
  }
  return s;
}

Result<Credentials> sso_credentials(const SourceContext& ctx, const SsoSettings& s) {
  // A label for the messages below that names the session when there is one and the start URL
  // otherwise.
  const std::string session =
      s.session_name ? "SSO session '" + *s.session_name + "'" : "SSO start URL " + s.start_url;
  if (!ctx.home) return fail("no home folder is known, so the SSO token cache cannot be found");
  // The cache file is named by the lowercase hex SHA-1 of the session name, or of the start URL
  // when there is no session, plus ".json".
  auto cache_file = *ctx.home / ".aws" / "sso" / "cache" /
                    (sha1_hex(s.session_name ? *s.session_name : s.start_url) + ".json");
  auto text = read_optional_file(cache_file, "SSO token cache file");
  if (!text) return fail("Failed to read the SSO token cache of " + session, text.error());
  // A missing cache file is not a read error but means no sign-in has happened, so the message
  // carries the login hint.
  if (!*text) return fail("No cached SSO token for " + session + login_hint(s.profile));

  // Parsing without exceptions gives a discarded value on bad JSON; that is not an object, so
  // field returns empty strings and the check below reports an unusable file.
  json doc = json::parse(**text, nullptr, false);
  auto field = [&](const char* name) -> std::string {
    if (!doc.is_object()) return {};
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string token = field("accessToken");
  auto expires = parse_timestamp(field("expiresAt"));
  if (token.empty() || !expires) {
    return fail("The SSO token cache file of " + session + " is not usable" +
                login_hint(s.profile));
  }
  // A token whose expiry equals the current time is already treated as expired.
  if (*expires <= to_time_point(ctx.services.now())) {
    return fail("The cached SSO token for " + session + " expired at " +
                format_timestamp(*expires) + login_hint(s.profile));
  }
  // The token is sent as a header value, so a CR, LF or NUL in it is refused before any request is
  // made.
  if (!is_header_safe(token)) {
    return fail("The SSO token cache file of " + session + " is not usable");
  }
  // The region is placed into the portal's host name, so anything but a plain region name is
  // refused before the URL is built.
  if (!is_region_name(s.sso_region)) {
    return fail("sso_region of profile '" + s.profile + "' is not a region name");
  }
  if (!ctx.services.http) return fail(missing_service("HTTP client"));

  HttpCall call;
  call.method = "GET";
  call.url = "https://portal.sso." + s.sso_region + ".amazonaws.com/federation/credentials" +
             "?account_id=" + percent_encode(s.account_id) +
             "&role_name=" + percent_encode(s.role_name);
  call.headers = {{"x-amz-sso_bearer_token", token}, {"Accept", "application/json"}};
  call.timeout = std::chrono::seconds(10);
  auto reply = ctx.services.http(call);
  if (!reply) return fail("The SSO portal could not be reached", reply.error());
  // 401 and 403 mean the portal refused the token, which a new sign-in can cure; other non-200
  // statuses are reported without the hint.
  if (reply->status == 401 || reply->status == 403) {
    return fail("The SSO portal refused the cached token for " + session + " (HTTP " +
                std::to_string(reply->status) + ")" + login_hint(s.profile));
  }
  if (reply->status != 200) {
    return fail("The SSO portal answered GetRoleCredentials with HTTP " +
                std::to_string(reply->status));
  }

  json answer = json::parse(reply->body, nullptr, false);
  const json* rc = nullptr;
  // rc stays null unless the answer is an object whose roleCredentials is an object; text_of then
  // returns empty strings, so the check below fails and rc is never null when the expiration is
  // read.
  if (answer.is_object()) {
    auto it = answer.find("roleCredentials");
    if (it != answer.end() && it->is_object()) rc = &*it;
  }
  auto text_of = [&](const char* name) -> std::string {
    if (rc == nullptr) return {};
    auto it = rc->find(name);
    return it != rc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials c;
  c.access_key_id = text_of("accessKeyId");
  c.secret_access_key = text_of("secretAccessKey");
  std::string session_token = text_of("sessionToken");
  if (c.access_key_id.empty() || c.secret_access_key.empty()) {
    return fail("The SSO portal's GetRoleCredentials answer holds no credentials");
  }
  // An empty session token leaves the optional unset rather than holding an empty string.
  if (!session_token.empty()) c.session_token = std::move(session_token);
  // An expiration that is absent or not an integer leaves c.expiration unset, which the cache
  // treats as credentials that never expire.
  if (auto it = rc->find("expiration"); it != rc->end() && it->is_number_integer()) {
    // Milliseconds since 1970, checked like every other date.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::optional<TimePoint> when;
    // An unsigned value above the int64 maximum leaves when empty, so it is refused instead of
    // being read as a negative number.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() <= kMax) {
      when = valid_date(TimePoint(std::chrono::milliseconds(it->get<std::int64_t>())));
    }
    if (!when)
      return fail("The SSO portal's GetRoleCredentials answer holds an invalid expiration");
    c.expiration = *when;
  }
  c.provider_name = "SSO";
  return c;
}

}  // namespace kel::aws::config_internal
