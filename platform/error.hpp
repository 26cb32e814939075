// The one error type of kel: a message with a chain of causes, and Result<T> on std::expected.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // Wraps `cause` under a context message, as "Failed to delete object" over the client's error.
  static Error context(std::string message, Error cause) {
    return Error(std::move(message), std::move(cause));
  }
  // An error from an errno value, worded by the system ("No such file or directory").
  static Error from_errno(int err);
  static Error from_errno(int err, const std::string& what);
  // The error of a step that a stop ended ("Transfer cancelled", a request ended through its
  // stop token): the stop caused it, not the step. Context put on top of it keeps that.
  static Error stopped(std::string message);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // Whether this error or one of its causes was made by stopped().
  bool caused_by_stop() const;
  // Messages of the causes, from the immediate cause down to the root cause.
  std::vector<std::string> causes() const;

  // The report printed when an error ends the program: "Error: " and the chain of causes.
  std::string report() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool stopped_ = false;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace kel
