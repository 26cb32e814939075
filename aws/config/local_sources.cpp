// Credential sources that need no network: the environment, credential_process, and the JSON
// credential documents that several sources answer with.
#include <nlohmann/json.hpp>

#include "aws/config/sources.hpp"
#include "aws/config/text_util.hpp"

namespace kel::aws::config_internal {

using nlohmann::json;

// Builds the error for a service left empty in ConfigServices, e.g. "No HTTP client is configured
// for the AWS configuration loader".
Error missing_service(const char* what) {
  return Error(std::string("No ") + what + " is configured for the AWS configuration loader");
}

MaybeCredentials environment_credentials(const SourceContext& ctx) {
  auto key = ctx.env.get("AWS_ACCESS_KEY_ID");
  auto secret = ctx.env.get("AWS_SECRET_ACCESS_KEY");
  // Without both variables the answer is empty rather than an error, so the default chain moves
  // on. The session token is optional.
  if (!key || !secret) return std::optional<Credentials>{};
  Credentials c;
  c.access_key_id = *key;
  c.secret_access_key = *secret;
  c.session_token = ctx.env.get("AWS_SESSION_TOKEN");
  c.provider_name = "Environment";
  return std::optional<Credentials>(std::move(c));
}

Result<Credentials> credentials_from_json(std::string_view text, const JsonCredentialFields& f,
                                          std::string provider_name) {
  // Parsed without exceptions: bad JSON comes back as a discarded value, which is answered as an
  // error, as is valid JSON that is not an object.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the answer is not a JSON object");
  // A field counts only when it is present, a string, and not empty. A number or "" is treated as
  // absent.
  auto text_field = [&](const char* name) -> std::optional<std::string> {
    auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    if (v.empty()) return std::nullopt;
    return v;
  };
  Credentials c;
  auto key = text_field(f.access_key_id);
  auto secret = text_field(f.secret_access_key);
  if (!key) return fail(std::string("the answer has no ") + f.access_key_id);
  if (!secret) return fail(std::string("the answer has no ") + f.secret_access_key);
  c.access_key_id = std::move(*key);
  c.secret_access_key = std::move(*secret);
  // A null field name means the source has no token field, and the credentials get no token.
  if (f.session_token != nullptr) c.session_token = text_field(f.session_token);
  // An absent or null expiration leaves the credentials without one. Any other value must be a
  // string that parse_timestamp reads; otherwise the whole answer is refused.
  if (f.expiration != nullptr && doc.contains(f.expiration) && !doc[f.expiration].is_null()) {
    auto when = text_field(f.expiration);
    auto tp = when ? parse_timestamp(*when) : std::nullopt;
    if (!tp) return fail(std::string("the answer's ") + f.expiration + " is not a timestamp");
    c.expiration = *tp;
  }
  c.provider_name = std::move(provider_name);
  return c;
}

Result<Credentials> process_credentials(const SourceContext& ctx, const std::string& command,
                                        const std::string& profile) {
  const std::string what = "credential_process of profile '" + profile + "'";
  if (!ctx.services.run_process) return fail(missing_service("command runner"));
  ProcessCall call;
  call.command = command;
  auto ran = ctx.services.run_process(call);
  if (!ran) return fail(what + " could not be run", ran.error());
  // A non-zero exit fails before the output is looked at.
  if (ran->exit_status != 0) {
    return fail(what + " exited with status " + std::to_string(ran->exit_status));
  }
  json doc = json::parse(ran->out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(what + " printed no JSON object");
  auto version = doc.find("Version");
  // "Version" must be the JSON integer 1; "1" as a string or 1.5 is refused. The same output is
  // parsed again in credentials_from_json to read the fields.
  if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != 1) {
    return fail(what + " printed no \"Version\": 1 document");
  }
  auto creds = credentials_from_json(
      ran->out, {"AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"},
      "CredentialProcess");
  if (!creds) return fail(what + " printed unusable credentials", creds.error());
  return creds;
}

}  // namespace kel::aws::config_internal
