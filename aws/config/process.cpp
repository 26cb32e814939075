// The real runner of credential_process commands: /bin/sh -c in a process group of its own,
// stdin and stderr on /dev/null (the terminal belongs to the interface), stdout captured, the
// group killed when the command overruns its time or its output limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "aws/config/services.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace kel::aws {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns the spawned group until it has been reaped.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) kill_and_reap();
  }

  void kill_and_reap() {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // The wait status once the shell has ended, none when the deadline passes first.
  std::optional<int> wait_until(SteadyClock::time_point deadline) {
    while (true) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (r < 0 && errno != EINTR) {
        pid_ = -1;
        return 0;
      }
      if (SteadyClock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  pid_t pid_;
};

std::string seconds_text(std::chrono::milliseconds ms) {
  auto tenths = ms.count() / 100;
  std::string s = std::to_string(tenths / 10);
  if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
  return s;
}

}  // namespace

Result<ProcessOutput> run_shell_command(const ProcessCall& call) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(Error::from_errno(errno, "Failed to start the command"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = platform::shell_command(call.command);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(Error::from_errno(rc, "Failed to start the command"));
  }

  Child child(pid);
  auto deadline = SteadyClock::now() + call.timeout;
  auto timed_out = [&] {
    return fail("The command did not finish within " + seconds_text(call.timeout) + " seconds");
  };

  ProcessOutput out;
  char buf[8192];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      ::close(fds[0]);
      return timed_out();
    }
    pollfd p{fds[0], POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr < 0) {
      int err = errno;
      ::close(fds[0]);
      return fail(Error::from_errno(err, "Failed to read the command's output"));
    }
    if (pr == 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      int err = errno;
      ::close(fds[0]);
      return fail(Error::from_errno(err, "Failed to read the command's output"));
    }
    if (n == 0) break;
    out.out.append(buf, static_cast<std::size_t>(n));
    if (out.out.size() > call.max_output) {
      ::close(fds[0]);
      return fail("The command wrote more than " + std::to_string(call.max_output) +
                  " bytes of output");
    }
  }
  ::close(fds[0]);

  auto status = child.wait_until(deadline);
  if (!status) return timed_out();
  if (WIFSIGNALED(*status)) {
    return fail("The command was ended by signal " + std::to_string(WTERMSIG(*status)));
  }
  out.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return out;
}

}  // namespace kel::aws
