// A snapshot of the process's AWS_* environment variables, taken once when a configuration is
// loaded so that later lookups neither race with setenv nor change under a running provider.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kel::aws {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}

  // Every variable of this process whose name starts with "AWS_".
  static Environment capture();

  // The value of a variable that is set and not empty.
  std::optional<std::string> get(std::string_view name) const;
  // "true" / "false" in any letter case; anything else counts as unset.
  std::optional<bool> flag(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace kel::aws
