// The errors of the AWS clients: a short kind as the message ("service error", "dispatch
// failure", ...) with what the service or the transport said kept in the cause, and the way
// callers read the service's error code and HTTP status back out of such an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kel::aws {

enum class ErrorKind {
  Service,       // the service answered with an error
  Dispatch,      // sending failed or no answer came
  Response,      // the answer could not be read
  Timeout,       // no answer in time
  Construction,  // the request could not be built (bad input, no credentials)
};

// The short description of a kind: "service error", "dispatch failure", "response error",
// "request has timed out", "failed to construct request".
std::string_view kind_text(ErrorKind kind);

// A client error of `kind` whose cause holds `detail`.
Error client_error(ErrorKind kind, std::string detail);
Error client_error(ErrorKind kind, Error cause);

// A service error: its cause reads "HTTP <status> <code>" and holds the message as a cause of
// its own, so that describe_error shows "HTTP 404 NoSuchKey: <message>" and error_details reads
// both back exactly as the service sent them. The code or message may be empty.
Error service_error(int http_status, std::string_view code, std::string_view message);

// The error of a request ended through its stop token; the stop caused it
// (Error::caused_by_stop).
Error cancelled_error();

struct ErrorDetails {
  ErrorKind kind = ErrorKind::Service;
  std::optional<int> http_status{};  // service errors only
  std::string code{};                // e.g. "NoSuchKey"; empty when the service named none
  std::string message{};             // the service's message; often empty on S3-compatible servers
  bool cancelled = false;            // the request was ended through its stop token
};

// Finds the client error in `error`'s chain (the error itself or one of its causes, so a
// caller's context message on top does not hide it) and reads it back; none when the chain
// holds no client error, e.g. a file-system error.
std::optional<ErrorDetails> error_details(const Error& error);

// The service's error code ("NoSuchKey", "AccessDenied"), or "" when there is none.
std::string service_error_code(const Error& error);
// The HTTP status of a service error.
std::optional<int> http_status(const Error& error);
bool is_cancelled(const Error& error);

// The full diagnostic text of a client error: its kind and everything below it, as
// "service error: HTTP 404 NoSuchKey: The specified key does not exist.".
std::string describe_error(const Error& error);

}  // namespace kel::aws
