// The loader's HTTP and STS services on the real transport and STS client.
#include "aws/config/default_services.hpp"

#include <algorithm>

#include "aws/encoding.hpp"
#include "aws/endpoint.hpp"
#include "aws/http.hpp"
#include "aws/sts_client.hpp"

namespace kel::aws {

namespace {

// Splits "scheme://authority/path?query" into a transport request; the path goes on the wire
// as written, the query is re-encoded by the transport from its decoded pairs.
Result<http::Request> request_for(const HttpCall& call) {
  std::string_view url = call.url;
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("URL without a scheme");
  // The search starts after "://", so the slashes of the scheme do not end the authority.
  std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  // A URL with no path, query or fragment is all authority.
  if (authority_end == std::string_view::npos) authority_end = url.size();
  Result<Endpoint> endpoint = parse_endpoint(url.substr(0, authority_end));
  if (!endpoint) return fail("Unusable URL", endpoint.error());

  std::string_view rest = url.substr(authority_end);
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  std::string_view query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  http::Request request;
  request.method = call.method;
  request.scheme = endpoint->scheme;
  request.host = endpoint->host_header();
  // An empty path goes out as "/".
  request.path = rest.empty() ? std::string("/") : std::string(rest);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as from "&&" or a trailing "&", are skipped.
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    // A name without '=' gets an empty value.
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    request.query.emplace_back(uri_decode(name, false), uri_decode(value, false));
  }
  for (const auto& [name, value] : call.headers) request.headers.push_back({name, value});
  return request;
}

}  // namespace

Result<HttpReply> send_http_call(const HttpCall& call) {
  Result<http::Request> request = request_for(call);
  if (!request) return fail(request.error());
  http::Options options;
  options.request_timeout = call.timeout;
  // The connect timeout is never longer than the call's whole timeout.
  options.connect_timeout = std::min(options.connect_timeout, call.timeout);
  // Credential lookups are rare and short; a transport of their own keeps no shared state.
  http::Transport transport(options);
  http::Body body;
  // A GET with an empty body sends no body at all; any other method sends its body even when it is
  // empty.
  if (!call.body.empty() || call.method != "GET") body = http::ByteView(call.body);
  http::Outcome outcome = transport.send(*request, body, nullptr, {});
  // Only the inner error of the transport's failure is passed on.
  if (!outcome) return fail(std::move(outcome.error().error));
  HttpReply reply;
  reply.status = outcome->status;
  for (http::Header& h : outcome->headers) {
    reply.headers.emplace_back(std::move(h.name), std::move(h.value));
  }
  reply.body = std::move(outcome->body);
  return reply;
}

Result<Credentials> assume_role_call(const AssumeRoleCall& call) {
  sts::StsClientConfig config;
  config.region = call.region;
  config.credentials = fixed_credentials(call.source);
  config.endpoint_url = call.endpoint;
  // Each call builds a new client from the call's region, endpoint and source credentials.
  std::shared_ptr<sts::StsClient> client = sts::StsClient::create(std::move(config));
  sts::AssumeRoleRequest request;
  request.role_arn = call.role_arn;
  request.role_session_name = call.session_name;
  request.duration_seconds = call.duration_seconds;
  request.external_id = call.external_id;
  return client->assume_role(request);
}

ConfigServices default_config_services() {
  ConfigServices services;
  // These fields take the plain functions; other fields of ConfigServices keep their defaults.
  services.http = send_http_call;
  services.assume_role = assume_role_call;
  return services;
}

}  // namespace kel::aws
