// Starting child processes without a shell; the fixture's own needs (time limits, a process that
// outlives its caller's session) on top of what run_process offers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "tests/support/process.hpp"

namespace kel::testing::detail {

struct SpawnFds {
  int in = -1;  // -1: /dev/null
  int out = -1;
  int err = -1;
};

// Forks and executes argv with the current environment plus `env`. The child gets its own
// process group, or with `new_session` its own session, so that a terminal's Ctrl-C does not
// reach it. Every other descriptor is closed in the child.
Result<pid_t> spawn(const std::vector<std::string>& argv, const EnvVars& env, SpawnFds fds,
                    bool new_session = false);

// Waits for a child and turns its wait status into ProcessResult::status.
int wait_status(pid_t pid);

// run_process with a time limit: past it the child's process group is killed. `started` learns
// the child's pid (which is also its process group) as soon as it runs.
ProcessResult run_process_for(const std::vector<std::string>& argv, const EnvVars& env,
                              std::optional<std::chrono::milliseconds> limit,
                              const std::function<void(pid_t)>& started = {});

// The first Python interpreter that imports boto3 (KEL_PYTHON names another); a pyenv python3
// first in PATH may lack it where the system's has it.
const Result<std::string>& python();

}  // namespace kel::testing::detail
