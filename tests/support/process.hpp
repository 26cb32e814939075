// Child processes, environment variables and temporary folders for tests: the small pieces the
// gateway fixture is built from, also handy on their own.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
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

// A forked copy of this process running `body`, whose returned text result() gives back once
// the child has ended; a child that ends other than by returning from `body` fails the test.
// The child makes no test assertions of its own: whatever it finds goes into the text.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<std::string()>& body);
  ~ChildProcess() { (void)result(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string result();

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  std::string text_;
};

// A user and group id that names no user and no group here, for running as nobody's account;
// unexpected with the reason when this process cannot take it on: it is not root, or root
// without the power to change its ids (no CAP_SETUID or CAP_SETGID, an id that a user namespace
// does not map).
std::expected<uid_t, std::string> spare_user_id();

// Hands `path`, and everything below it, to the user and group `id` (links themselves, not
// what they point to); unexpected with the reason when a change is refused.
std::expected<void, std::string> hand_over(const std::filesystem::path& path, uid_t id);

// Runs `body` as a user without privileges, so that file permissions hold it back: in this
// process when it already runs as another user than root, otherwise in a child that hands
// `own` over to spare_user_id() and takes on that user and group with no supplementary
// groups. The text `body` returned; unexpected with the reason when it cannot be run so.
std::expected<std::string, std::string> without_privileges(
    const std::filesystem::path& own, const std::function<std::string()>& body);

}  // namespace kel::testing
