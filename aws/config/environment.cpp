// Capture and lookup of the AWS_* environment variables.
#include "aws/config/environment.hpp"

#include <unistd.h>

#include "aws/config/text_util.hpp"

extern char** environ;

namespace kel::aws {

Environment Environment::capture() {
  std::map<std::string, std::string, std::less<>> vars;
  // The guard against a null environ makes an empty environment yield no variables.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("AWS_")) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Through emplace, a name that appears twice keeps its first value.
    vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  // A variable set to an empty string is treated as unset.
  if (it == vars_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<bool> Environment::flag(std::string_view name) const {
  auto v = get(name);
  if (!v) return std::nullopt;
  // The value is trimmed first, so " true " counts as true.
  return config_internal::parse_bool(config_internal::trim(*v));
}

}  // namespace kel::aws
