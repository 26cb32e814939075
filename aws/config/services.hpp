// What the configuration loader asks of the outside world: HTTP calls, STS AssumeRole, running
// a credential process and the clock. The loader never talks to the network itself; these
// function objects are wired to the real HTTP and STS clients by whoever builds a loader.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aws/credentials.hpp"
#include "platform/error.hpp"

namespace kel::aws {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One plain HTTP exchange; redirects are never followed and TLS peers are always verified.
struct HttpCall {
  std::string method;  // "GET", "PUT", "POST"
  std::string url;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds timeout{5000};
};

struct HttpReply {
  long status = 0;
  HeaderList headers;
  std::string body;
};

// A transport failure (no connection, timeout) is an error; any HTTP status is a reply.
using HttpFn = std::function<Result<HttpReply>(const HttpCall&)>;

// One signed STS AssumeRole request made with `source` credentials.
struct AssumeRoleCall {
  Credentials source;
  std::string role_arn;
  std::string session_name;
  std::optional<std::string> external_id;
  std::optional<int> duration_seconds;
  std::string region;
  std::optional<std::string> endpoint;  // the STS endpoint URL; none means the regional default
};

using AssumeRoleFn = std::function<Result<Credentials>(const AssumeRoleCall&)>;

// A shell command line run through /bin/sh -c; stdin and stderr go to /dev/null.
struct ProcessCall {
  std::string command;
  std::chrono::milliseconds timeout{60000};
  std::size_t max_output = 1 << 20;  // bytes of stdout kept before the command is refused
};

struct ProcessOutput {
  int exit_status = 0;
  std::string out;  // everything the command wrote to stdout
};

using ProcessFn = std::function<Result<ProcessOutput>(const ProcessCall&)>;

using ClockFn = std::function<std::chrono::system_clock::time_point()>;

// The real command runner: posix_spawn of /bin/sh -c in a process group of its own, stdout
// captured, the whole group killed when the timeout passes.
Result<ProcessOutput> run_shell_command(const ProcessCall& call);

// For the end of the program: kills the process group of every command run_shell_command runs
// now, as its timeout would, and of every one it starts from now on as soon as it starts; their
// runs fail at once. Async-signal-safe, so that a termination handler may call it.
void end_shell_commands() noexcept;

struct ConfigServices {
  HttpFn http;               // empty: every source that needs HTTP fails with a clear error
  AssumeRoleFn assume_role;  // empty: role profiles fail with a clear error
  ProcessFn run_process = run_shell_command;
  ClockFn now = [] { return std::chrono::system_clock::now(); };
};

}  // namespace kel::aws
