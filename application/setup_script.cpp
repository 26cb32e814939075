// The setup script runner: the terminal leaves full-screen mode, the script runs with the
// console to itself, and the bucket list follows a successful run.
#include "application/setup_script.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "models/local.hpp"
#include "platform/paths.hpp"
#include "tui/terminal.hpp"

extern char** environ;

namespace kel {

Result<int> run_shell_script(const std::string& script) {
  std::vector<std::string> args = platform::shell_command(script);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (err != 0) return fail(Error::from_errno(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<bool> run_setup_script(AppState& app, tui::Terminal& terminal) {
  PendingSetupScript& pending = app.pending_setup_script;
  if (!pending.requested) return false;
  std::string script = pending.script.value_or("");
  std::string profile = pending.profile.value_or("");
  pending.script.reset();
  pending.profile.reset();
  pending.requested = false;

  if (auto r = tui::disable_raw_mode(); !r) return fail(r.error());
  if (auto r = tui::leave_alternate_screen(); !r) return fail(r.error());
  std::printf("Running setup script: %s\n", script.c_str());
  std::fflush(stdout);
  Result<int> outcome = run_shell_script(script);
  if (auto r = tui::enable_raw_mode(); !r) return fail(r.error());
  if (auto r = tui::enter_alternate_screen(); !r) return fail(r.error());
  if (auto r = terminal.clear(); !r) return fail(r.error());

  if (!outcome) {
    app.set_error("Failed to execute setup script: " + outcome.error().message());
  } else if (*outcome != 0) {
    app.set_error("Setup script failed");
  } else {
    Panel& p = app.active();
    p.list.set_entries(bucket_entries(app.config.buckets_of(profile)));
    p.set_location(location::Buckets{profile});
    p.selected = 0;
  }
  return true;
}

}  // namespace kel
