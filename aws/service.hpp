// What every AWS client shares: a request goes out signed with fresh credentials, service
// errors are read from the answer (also an <Error> inside a 200 answer), and failures are
// retried by the retry policy. The S3 and STS clients build their requests on top of it.
#pragma once

#include <stop_token>
#include <string_view>

#include "aws/credentials.hpp"
#include "aws/http.hpp"
#include "aws/retry.hpp"
#include "aws/sigv4.hpp"

namespace kel::aws {

struct ServiceConfig {
  sigv4::Scope scope{};
  CredentialsProvider credentials{};
  RetryPolicy retry{};
  http::Options http{};
  // S3's payload rules: the x-amz-content-sha256 header, and "UNSIGNED-PAYLOAD" over https
  // (the payload hash is signed only over plain http, where TLS does not protect it).
  bool s3_payload = false;
};

struct ServiceCall {
  http::Request request{};  // without date and authorization headers
  http::Body body{};
  const http::ReceiveHooks* hooks = nullptr;
  bool anonymous = false;  // sent unsigned whatever the credentials
};

class ServiceClient {
 public:
  explicit ServiceClient(ServiceConfig config);

  // Sends `call` until it succeeds, fails for good or runs out of attempts or of the retry
  // policy's total_limit. A body that cannot be read again (a BodyReader without rewind) is
  // tried once. Once body chunks have reached ReceiveHooks::on_chunk the request is not sent
  // again; on_head may run again on a retry that follows a failure before the first chunk.
  Result<http::Response> send(const ServiceCall& call, std::stop_token stop) const;

  const ServiceConfig& config() const { return config_; }

 private:
  Result<std::string> payload_hash(const ServiceCall& call) const;

  ServiceConfig config_;
  http::Transport transport_;
  mutable sigv4::SigningKeyCache keys_;
  mutable RetryQuota quota_;
};

// An HTTP header name is a token; a value holds no CR, LF or NUL, which would end the header
// early or cut it. Requests with other headers are refused before they are sent.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The service error of an answer with status >= 300, or of an <Error> document in a 2xx
// answer; none for a successful answer.
std::optional<Error> answer_error(const http::Response& response);

}  // namespace kel::aws
