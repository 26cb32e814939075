// Web identity credentials: the OIDC token of a file exchanged for role credentials by an
// unsigned STS AssumeRoleWithWebIdentity request.
#include <pugixml.hpp>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"

namespace kel::aws::config_internal {

namespace {

Result<std::string> sts_url(const SourceContext& ctx) {
  if (ctx.sts_endpoint) return *ctx.sts_endpoint;
  if (ctx.region.empty()) return std::string("https://sts.amazonaws.com");
  if (!is_region_name(ctx.region)) return fail("'" + ctx.region + "' is not a region name");
  const char* domain = ctx.region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  return "https://sts." + ctx.region + domain;
}

std::string child_text(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().as_string();
}

}  // namespace

Result<Credentials> web_identity_credentials(const SourceContext& ctx,
                                             const WebIdentitySettings& s) {
  const std::string what = "web identity role " + s.role_arn;
  auto token_text = read_optional_file(s.token_file, 1 << 20);
  if (!token_text)
    return fail("Failed to read the web identity token of " + what, token_text.error());
  if (!*token_text) {
    return fail("The web identity token file " + s.token_file.string() + " does not exist");
  }
  std::string token(trim(**token_text));
  if (token.empty()) {
    return fail("The web identity token file " + s.token_file.string() + " is empty");
  }
  auto url = sts_url(ctx);
  if (!url) return fail("Failed to assume " + what, url.error());
  if (!ctx.services.http) return fail(missing_service("HTTP client"));

  std::string session = s.session_name.value_or("");
  if (session.empty()) {
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.services.now().time_since_epoch());
    session = "kel-web-identity-" + std::to_string(secs.count());
  }
  HttpCall call;
  call.method = "POST";
  call.url = *url;
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  call.body = "Action=AssumeRoleWithWebIdentity&RoleArn=" + percent_encode(s.role_arn) +
              "&RoleSessionName=" + percent_encode(session) +
              "&Version=2011-06-15&WebIdentityToken=" + percent_encode(token);
  call.timeout = std::chrono::seconds(10);
  auto reply = ctx.services.http(call);
  if (!reply) return fail("STS could not be reached to assume " + what, reply.error());
  if (reply->status != 200) {
    return fail("STS answered AssumeRoleWithWebIdentity for " + what + " with HTTP " +
                std::to_string(reply->status));
  }

  pugi::xml_document doc;
  if (!doc.load_buffer(reply->body.data(), reply->body.size())) {
    return fail("STS answered AssumeRoleWithWebIdentity with a document that is not XML");
  }
  pugi::xml_node creds = doc.child("AssumeRoleWithWebIdentityResponse")
                             .child("AssumeRoleWithWebIdentityResult")
                             .child("Credentials");
  Credentials c;
  c.access_key_id = child_text(creds, "AccessKeyId");
  c.secret_access_key = child_text(creds, "SecretAccessKey");
  std::string session_token = child_text(creds, "SessionToken");
  if (c.access_key_id.empty() || c.secret_access_key.empty()) {
    return fail("STS answered AssumeRoleWithWebIdentity without credentials");
  }
  if (!session_token.empty()) c.session_token = std::move(session_token);
  if (auto exp = child_text(creds, "Expiration"); !exp.empty()) {
    auto tp = parse_timestamp(exp);
    if (!tp) return fail("STS answered AssumeRoleWithWebIdentity with an unreadable Expiration");
    c.expiration = *tp;
  }
  c.provider_name = "WebIdentityToken";
  return c;
}

MaybeCredentials web_identity_from_environment(const SourceContext& ctx) {
  auto token_file = ctx.env.get("AWS_WEB_IDENTITY_TOKEN_FILE");
  if (!token_file) return std::optional<Credentials>{};
  auto role = ctx.env.get("AWS_ROLE_ARN");
  const std::string context = "Failed to load web identity credentials";
  if (!role) return fail(context, Error("AWS_WEB_IDENTITY_TOKEN_FILE is set without AWS_ROLE_ARN"));
  auto c =
      web_identity_credentials(ctx, {*token_file, *role, ctx.env.get("AWS_ROLE_SESSION_NAME")});
  if (!c) return fail(context, c.error());
  return std::optional<Credentials>(std::move(*c));
}

}  // namespace kel::aws::config_internal
