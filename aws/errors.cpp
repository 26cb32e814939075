// Building client errors and reading them back.
#include "aws/errors.hpp"

#include <array>
#include <cctype>

namespace kel::aws {

namespace {

constexpr std::array<std::string_view, 5> kKindTexts = {"service error", "dispatch failure",
                                                        "response error", "request has timed out",
                                                        "failed to construct request"};

constexpr std::string_view kCancelledText = "request cancelled";

std::optional<ErrorKind> kind_of(const std::string& message) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (message == kKindTexts[i]) return static_cast<ErrorKind>(i);
  }
  return std::nullopt;
}

// Reads "HTTP <status>[ <code>][: <message>]".
void parse_service_detail(std::string_view text, ErrorDetails& out) {
  if (!text.starts_with("HTTP ")) return;
  text.remove_prefix(5);
  int status = 0;
  std::size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    status = status * 10 + (text[i] - '0');
    ++i;
  }
  if (i == 0) return;
  out.http_status = status;
  text.remove_prefix(i);
  if (text.starts_with(" ")) {
    text.remove_prefix(1);
    std::size_t end = text.find(':');
    out.code = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  if (text.starts_with(": ")) out.message = std::string(text.substr(2));
}

}  // namespace

std::string_view kind_text(ErrorKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

Error client_error(ErrorKind kind, std::string detail) {
  return Error(std::string(kind_text(kind)), Error(std::move(detail)));
}

Error client_error(ErrorKind kind, Error cause) {
  return Error(std::string(kind_text(kind)), std::move(cause));
}

Error service_error(int http_status, std::string_view code, std::string_view message) {
  std::string detail = "HTTP " + std::to_string(http_status);
  if (!code.empty()) {
    detail += ' ';
    detail += code;
  }
  if (!message.empty()) {
    detail += ": ";
    detail += message;
  }
  return client_error(ErrorKind::Service, std::move(detail));
}

Error cancelled_error() {
  return client_error(ErrorKind::Dispatch, std::string(kCancelledText));
}

std::optional<ErrorDetails> error_details(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    std::optional<ErrorKind> kind = kind_of(e->message());
    if (!kind) continue;
    ErrorDetails out;
    out.kind = *kind;
    if (const Error* detail = e->cause()) {
      if (*kind == ErrorKind::Service) parse_service_detail(detail->message(), out);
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
