// The setup script runner: the terminal leaves full-screen mode, the script runs with the
// console to itself, and the bucket list follows a successful run.
#include "application/setup_script.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "models/local.hpp"
#include "platform/paths.hpp"
#include "tui/terminal.hpp"

extern char** environ;

namespace kel {

namespace {

// While the script runs, the keyboard's interrupt and quit belong to it: kel ignores them and
// the script gets their default handling, as system(3) does. Restored when it goes out of scope.
class ScriptSignals {
 public:
  ScriptSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_int_);
    ::sigaction(SIGQUIT, &ignore, &saved_quit_);
    // The child is reaped here, not by a SIGCHLD handler somewhere else.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &chld, &saved_mask_);
  }
  ScriptSignals(const ScriptSignals&) = delete;
  ScriptSignals& operator=(const ScriptSignals&) = delete;
  ~ScriptSignals() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGQUIT, &saved_quit_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }

  // The child starts with SIGINT and SIGQUIT at their defaults and the mask kel had before.
  int set_child(posix_spawnattr_t& attr) const {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    if (int e = ::posix_spawnattr_setsigdefault(&attr, &defaults); e != 0) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr, &saved_mask_); e != 0) return e;
    return ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
  sigset_t saved_mask_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t& get() { return attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

Result<int> run_shell_script(const std::string& script) {
  std::vector<std::string> args = platform::shell_command(script);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ScriptSignals signals;
  SpawnAttributes attr;
  if (int err = signals.set_child(attr.get()); err != 0) return fail(Error::from_errno(err));
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, argv[0], nullptr, &attr.get(), argv.data(), environ);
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
  // A script that asks for input shows where the typing goes; the next frame hides it again.
  if (auto r = terminal.show_cursor(); !r) return fail(r.error());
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
