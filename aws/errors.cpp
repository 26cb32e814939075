// Building client errors and reading them back.
#include "aws/errors.hpp"

#include <array>
#include <charconv>

namespace kel::aws {

namespace {

// Indexed by the ErrorKind value, so the order must follow the enumerators. kind_of maps a text
// back through the same index.
constexpr std::array<std::string_view, 5> kKindTexts = {"service error", "dispatch failure",
                                                        "response error", "request has timed out",
                                                        "failed to construct request"};

constexpr std::string_view kCancelledText = "request cancelled";

// Only an exact match of the whole message counts, so a message with context added is not a kind.
std::optional<ErrorKind> kind_of(const std::string& message) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (message == kKindTexts[i]) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

// Reads "HTTP <status>[ <code>]" and the message below it. The code is the whole rest of the
// text and the message a text of its own, so either may hold any character, ":" included.
void parse_service_detail(const Error& detail, ErrorDetails& out) {
  // "HTTP 404 NoSuchKey" gives status 404 and code "NoSuchKey", and "HTTP 500" gives 500 and no
  // code. Text without "HTTP " and a number leaves `out` untouched.
  std::string_view text = detail.message();
  if (!text.starts_with("HTTP ")) return;
  text.remove_prefix(5);
  int status = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (ec != std::errc() || end == text.data()) return;
  out.http_status = status;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  // Everything after the single blank is the code, spaces included.
  if (text.starts_with(" ")) out.code = std::string(text.substr(1));
  if (const Error* message = detail.cause()) out.message = message->message();
}

}  // namespace

std::string_view kind_text(ErrorKind kind) {
  // `kind` must be one of the five enumerators; nothing checks the index.
  return kKindTexts[static_cast<std::size_t>(kind)];
}

Error client_error(ErrorKind kind, std::string detail) {
  return Error(std::string(kind_text(kind)), Error(std::move(detail)));
}

Error client_error(ErrorKind kind, Error cause) {
  return Error(std::string(kind_text(kind)), std::move(cause));
}

Error service_error(int http_status, std::string_view code, std::string_view message) {
  std::string head = "HTTP " + std::to_string(http_status);
  if (!code.empty()) {
    head += ' ';
    head += code;
  }
  // Without a message the detail has no cause, so error_details leaves the message empty.
  Error detail = message.empty() ? Error(std::move(head))
                                 : Error(std::move(head), Error(std::string(message)));
  return client_error(ErrorKind::Service, std::move(detail));
}

Error cancelled_error() {
  // Error::stopped marks the error as caused by the stop. error_details later matches this exact
  // text to set `cancelled`.
  return client_error(ErrorKind::Dispatch, Error::stopped(std::string(kCancelledText)));
}

std::optional<ErrorDetails> error_details(const Error& error) {
  // The first error in the chain whose whole message is a kind text wins. Its cause is read only
  // for Service (status, code, message) and Dispatch (cancelled).
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    std::optional<ErrorKind> kind = kind_of(e->message());
    if (!kind) continue;
    ErrorDetails out;
    out.kind = *kind;
    if (const Error* detail = e->cause()) {
      if (*kind == ErrorKind::Service) parse_service_detail(*detail, out);
      // Any other dispatch failure, such as a failed connection, leaves `cancelled` false.
      out.cancelled = *kind == ErrorKind::Dispatch && detail->message() == kCancelledText;
    }
    return out;
  }
  return std::nullopt;
}

std::string service_error_code(const Error& error) {
  std::optional<ErrorDetails> details = error_details(error);
  return details ? details->code : std::string();
}

std::optional<int> http_status(const Error& error) {
  std::optional<ErrorDetails> details = error_details(error);
  return details ? details->http_status : std::nullopt;
}

bool is_cancelled(const Error& error) {
  std::optional<ErrorDetails> details = error_details(error);
  return details && details->cancelled;
}

std::string describe_error(const Error& error) {
  const Error* start = &error;
  // Context messages above the client error are dropped, so "loading: service error: HTTP 404
  // NoSuchKey: ..." loses "loading". With no client error in the chain, the whole chain is shown.
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (kind_of(e->message())) {
      start = e;
      break;
    }
  }
  std::string out = start->message();
  for (const Error* e = start->cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message();
  }
  return out;
}

}  // namespace kel::aws
