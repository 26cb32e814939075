// STS requests as signed form posts, and their answers.
#include "aws/sts_client.hpp"

#include "aws/encoding.hpp"
#include "aws/endpoint.hpp"
#include "aws/errors.hpp"
#include "aws/xml.hpp"

namespace kel::aws::sts {

namespace {

ServiceConfig service_config(const StsClientConfig& c) {
  // With s3_payload off, the form body is always hashed into the signature and no
  // x-amz-content-sha256 header is added.
  return ServiceConfig{{c.region, "sts"}, c.credentials, c.retry, c.http, false};
}

void add_field(std::string& body, std::string_view name, std::string_view value) {
  // Every field starts with '&', so the body must already hold the Action field. Only the value is
  // encoded; names are written as given.
  body += '&';
  body += name;
  body += '=';
  body += uri_encode(value, false);
}

}  // namespace

std::shared_ptr<StsClient> StsClient::create(StsClientConfig config) {
  return std::make_shared<StsClient>(std::move(config));
}

StsClient::StsClient(StsClientConfig config)
    : config_(std::move(config)), service_(service_config(config_)) {}

Result<std::string> StsClient::call(std::string body, bool anonymous, std::stop_token stop) const {
  // The endpoint is resolved on every call. An explicit endpoint_url wins over the region's
  // default, and a malformed one fails before anything is sent.
  Result<Endpoint> endpoint = config_.endpoint_url ? parse_endpoint(*config_.endpoint_url)
                                                   : default_sts_endpoint(config_.region);
  if (!endpoint) return fail(endpoint.error());
  http::Request request;
  request.method = "POST";
  request.scheme = endpoint->scheme;
  request.host = endpoint->host_header();
  // For example, a base_path of "/sts" posts to "/sts/", and no base_path posts to "/".
  request.path = endpoint->base_path.empty() ? "/" : endpoint->base_path + "/";
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  Result<http::Response> response =
      service_.send({std::move(request), http::ByteView(body), nullptr, anonymous}, stop);
  if (!response) return fail(response.error());
  // Only the body text is returned, because send has already turned error answers into failures.
  return std::move(response->body);
}

Result<Credentials> StsClient::assume_role(const AssumeRoleRequest& r, std::stop_token stop) const {
  std::string body = "Action=AssumeRole&Version=2011-06-15";
  add_field(body, "RoleArn", r.role_arn);
  add_field(body, "RoleSessionName", r.role_session_name);
  // Optional fields are written only when set, leaving their defaults to the service.
  if (r.duration_seconds) add_field(body, "DurationSeconds", std::to_string(*r.duration_seconds));
  if (r.external_id) add_field(body, "ExternalId", *r.external_id);
  Result<std::string> answer = call(std::move(body), false, stop);
  if (!answer) return fail(answer.error());
  return parse_credentials_answer(*answer, "AssumeRole", "AssumedRole");
}

Result<Credentials> StsClient::assume_role_with_web_identity(
    const AssumeRoleWithWebIdentityRequest& r, std::stop_token stop) const {
  std::string body = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15";
  add_field(body, "RoleArn", r.role_arn);
  add_field(body, "RoleSessionName", r.role_session_name);
  add_field(body, "WebIdentityToken", r.web_identity_token);
  if (r.duration_seconds) add_field(body, "DurationSeconds", std::to_string(*r.duration_seconds));
  // This request is sent unsigned, because the web identity token in the body is what identifies
  // the caller and no credentials are needed.
  Result<std::string> answer = call(std::move(body), true, stop);
  if (!answer) return fail(answer.error());
  return parse_credentials_answer(*answer, "AssumeRoleWithWebIdentity", "WebIdentityToken");
}

Result<Credentials> parse_credentials_answer(std::string_view body, std::string_view action,
                                             std::string provider_name) {
  // Nothing of the answer itself goes into an error: it holds the secrets.
  pugi::xml_document doc;
  if (!xml::parse(doc, body)) {
    return fail(client_error(ErrorKind::Response, "unreadable STS answer"));
  }
  Result<pugi::xml_node> root = xml::answer_root(doc);
  if (!root) return fail(root.error());
  // For the action "AssumeRole", the credentials are read from Credentials under AssumeRoleResult
  // under the root.
  pugi::xml_node creds =
      xml::child(xml::child(*root, std::string(action) + "Result"), "Credentials");
  std::optional<std::string> key = xml::child_text(creds, "AccessKeyId");
  std::optional<std::string> secret = xml::child_text(creds, "SecretAccessKey");
  // An empty AccessKeyId or SecretAccessKey fails the same way a missing one does.
  if (!creds || !key || !secret || key->empty() || secret->empty()) {
    return fail(client_error(ErrorKind::Response, "STS answer carries no credentials"));
  }
  Credentials out;
  out.access_key_id = std::move(*key);
  out.secret_access_key = std::move(*secret);
  // SessionToken is optional. An answer without Expiration gives credentials with no expiration
  // set.
  out.session_token = xml::child_text(creds, "SessionToken");
  if (auto exp = xml::child_text(creds, "Expiration")) {
    // Unreadable, the credentials would pass for ones that never expire.
    out.expiration = parse_iso8601(*exp);
    if (!out.expiration) {
      return fail(client_error(ErrorKind::Response, "STS answer carries an invalid Expiration"));
    }
  }
  out.provider_name = std::move(provider_name);
  return out;
}

}  // namespace kel::aws::sts
