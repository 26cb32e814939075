// Web identity credentials: the OIDC token of a file exchanged for role credentials by an
// unsigned STS AssumeRoleWithWebIdentity request.
#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"
#include "aws/sts_client.hpp"

namespace kel::aws::config_internal {

namespace {

Result<std::string> sts_url(const SourceContext& ctx) {
  if (ctx.sts_endpoint) return *ctx.sts_endpoint;
  if (ctx.region.empty()) return std::string("https://sts.amazonaws.com");
  if (!is_region_name(ctx.region)) return fail("'" + ctx.region + "' is not a region name");
  const char* domain = ctx.region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  return "https://sts." + ctx.region + domain;
}

}  // namespace

Result<Credentials> web_identity_credentials(const SourceContext& ctx,
                                             const WebIdentitySettings& s) {
  const std::string what = "web identity role " + s.role_arn;
  // A missing file reads as an empty optional, not an error, so read failures, absence and blank
  // content each get their own message.
  auto token_text = read_optional_file(s.token_file, "web identity token file");
  if (!token_text)
    return fail("Failed to read the web identity token of " + what, token_text.error());
  if (!*token_text) {
    return fail("The web identity token file " + s.token_file.string() + " does not exist");
  }
  // Surrounding whitespace, such as a trailing newline, is dropped before encoding, so a file of
  // only whitespace counts as empty.
  std::string token(trim(**token_text));
  if (token.empty()) {
    return fail("The web identity token file " + s.token_file.string() + " is empty");
  }
  auto url = sts_url(ctx);
  if (!url) return fail("Failed to assume " + what, url.error());
  if (!ctx.services.http) return fail(missing_service("HTTP client"));

  // An absent or empty session name is built from the whole seconds since the epoch, e.g. 1000
  // seconds gives "kel-web-identity-1000".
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
  // Each value is percent-encoded so that "&", "=" or "+" in the ARN, session name or token cannot
  // break the form fields. The request carries no signature.
  call.body = "Action=AssumeRoleWithWebIdentity&RoleArn=" + percent_encode(s.role_arn) +
              "&RoleSessionName=" + percent_encode(session) +
              "&Version=2011-06-15&WebIdentityToken=" + percent_encode(token);
  call.timeout = std::chrono::seconds(10);
  auto reply = ctx.services.http(call);
  if (!reply) return fail("STS could not be reached to assume " + what, reply.error());
  // Any status but 200 fails with only the status code, and the body is not read.
  if (reply->status != 200) {
    return fail("STS answered AssumeRoleWithWebIdentity for " + what + " with HTTP " +
                std::to_string(reply->status));
  }

  // The same reading as the STS client's: by members, under a root of any name.
  auto c =
      sts::parse_credentials_answer(reply->body, "AssumeRoleWithWebIdentity", "WebIdentityToken");
  if (!c)
    return fail("STS answered AssumeRoleWithWebIdentity for " + what + " unreadably", c.error());
  // An empty session token is dropped so callers see none rather than "".
  if (c->session_token && c->session_token->empty()) c->session_token.reset();
  return c;
}

MaybeCredentials web_identity_from_environment(const SourceContext& ctx) {
  auto token_file = ctx.env.get("AWS_WEB_IDENTITY_TOKEN_FILE");
  // Without the token file variable this source does not apply, and the empty optional lets
  // another source be tried. A token file without a role is an error instead.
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
