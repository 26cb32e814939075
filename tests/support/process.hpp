// Child processes, environment variables and temporary folders for tests: the small pieces the
// gateway fixture is built from, also handy on their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kel::testing {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  // The exit code; 128 + the signal number when a signal ended it; -1 when it could not start
  // (then `err` says why).
  int status = -1;
  std::string out, err;
};

// Runs argv[0] (searched in PATH unless it holds a "/") with no shell, the current environment
// plus `env` (and always AWS_EC2_METADATA_DISABLED=true), stdin from /dev/null, and returns
// everything it wrote to stdout and stderr.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvVars& env = {});

// Sets (or, with no value, removes) one environment variable of this process until the end of
// the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh, empty folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kel::testing
