// The real runner of credential_process commands: /bin/sh -c in a process group of its own,
// stdin and stderr on /dev/null (the terminal belongs to the interface), stdout captured, the
// group killed when the command overruns its time or its output limit, or when kel ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "aws/config/services.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"

extern char** environ;

namespace kel::aws {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The process groups of the commands running now: fixed storage and lock-free atomics only, as
// a termination handler reads them while runner threads write them. A slot is Starting from
// before the spawn until the group's id is in it; the handler waits for it to settle.
constexpr int kGroupSlots = 32;
constexpr pid_t kFreeSlot = 0;
constexpr pid_t kStarting = -1;
std::atomic<pid_t> g_groups[kGroupSlots];
// Set once kel is ending: a group that starts from then on is ended at once.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

int claim_group_slot() noexcept {
  for (int i = 0; i < kGroupSlots; ++i) {
    pid_t expected = kFreeSlot;
    if (g_groups[i].compare_exchange_strong(expected, kStarting)) return i;
  }
  return -1;
}

// Names the spawned group in its slot. Ending stores its flag before it reads the slots, and
// this reads the flag after storing, so one of the two always sees the other.
void register_group(int slot, pid_t group) noexcept {
  g_groups[slot].store(group);
  if (g_ending.load()) ::kill(-group, SIGKILL);
}

// Owns the spawned group until it has been reaped. Its slot is given up before the reaping, so
// that no kill that reads the slot afterwards can reach the id once it is free again. One that
// read it just before can still land after the reaping: the id is then free, unless the
// command's own processes still use it as their group, and in theory another process could have
// been given it in that moment (the kernel hands ids out in turn, so it would have to go round
// them all first).
class Child {
 public:
  Child(pid_t pid, int slot) : pid_(pid), slot_(slot) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) kill_and_reap();
  }

  void kill_and_reap() {
    ::kill(-pid_, SIGKILL);
    reap();
  }

  // The wait status once the shell has ended, none when the deadline passes first.
  std::optional<int> wait_until(SteadyClock::time_point deadline) {
    while (true) {
      // Only looked at: the shell stays a zombie, holding its id, until reap().
      siginfo_t info{};
      int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r == 0 && info.si_pid == pid_) return reap();
      if (r < 0 && errno != EINTR) {
        release_slot();
        pid_ = -1;
        return 0;
      }
      if (SteadyClock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  void release_slot() noexcept {
    if (slot_ >= 0) g_groups[slot_].store(kFreeSlot);
    slot_ = -1;
  }

  int reap() {
    release_slot();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_;
  int slot_;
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

  // A termination signal meanwhile reaches another thread, whose handler waits for the slot to
  // name the group; none can end the process between the spawn and the naming.
  pid_t pid = -1;
  int slot = -1;
  int rc = 0;
  {
    platform::TerminationSignalsHeld held;
    slot = claim_group_slot();
    if (slot >= 0) {
      rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
      if (rc == 0) {
        register_group(slot, pid);
      } else {
        g_groups[slot].store(kFreeSlot);
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (slot < 0) {
    ::close(fds[0]);
    return fail("Failed to start the command: too many commands running at once");
  }
  if (rc != 0) {
    ::close(fds[0]);
    return fail(Error::from_errno(rc, "Failed to start the command"));
  }

  Child child(pid, slot);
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

void end_shell_commands() noexcept {
  g_ending.store(true);
  for (std::atomic<pid_t>& slot : g_groups) {
    // A spawn takes moments; one that hangs is not waited for long.
    for (int waited = 0; slot.load() == kStarting && waited < 2000; ++waited) {
      struct timespec pause {
        0, 1'000'000
      };
      ::nanosleep(&pause, nullptr);
    }
    // Read, then killed: a reaping in between is the window the Child above describes.
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace kel::aws
