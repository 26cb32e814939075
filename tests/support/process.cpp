// Child processes by fork and exec, scoped environment variables and temporary folders.
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/fd.hpp"
#include "tests/support/spawn.hpp"

// The process environment that child_environment copies; it is read in the parent only, before any
// fork.
extern char** environ;

namespace kel::testing {
namespace detail {
namespace {

// Builds the child's "NAME=value" list: every inherited entry, then each pair from `extra`, which
// replaces an entry of that name or is appended, then the forced metadata switch. For example,
// extra {{"AWS_EC2_METADATA_DISABLED", "false"}} ends as "AWS_EC2_METADATA_DISABLED=true".
std::vector<std::string> child_environment(const EnvVars& extra) {
  std::vector<std::string> vars;
  // Matching on "name=" rather than on the name alone keeps KEL_X from replacing KEL_XY; only the
  // first matching entry is replaced.
  auto set = [&](const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    for (auto& v : vars) {
      if (v.starts_with(prefix)) {
        v = prefix + value;
        return;
      }
    }
    vars.push_back(prefix + value);
  };
  for (char** e = environ; e && *e; ++e) vars.emplace_back(*e);
  for (const auto& [name, value] : extra) set(name, value);
  // No child may ask a cloud metadata service for credentials, whatever the caller passed.
  set("AWS_EC2_METADATA_DISABLED", "true");
  return vars;
}

// Value of the first "name=" entry, or an empty string when there is none, which find_program
// treats as an unset PATH.
std::string lookup(const std::vector<std::string>& vars, const std::string& name) {
  std::string prefix = name + "=";
  for (const auto& v : vars) {
    if (v.starts_with(prefix)) return v.substr(prefix.size());
  }
  return {};
}

// PATH is searched here, before the fork, because the child may only make async-signal-safe
// calls and execvp is not one.
std::optional<std::string> find_program(const std::string& name, const std::string& path_var) {
  // A name with a slash is used as given without checks; execve then reports what is wrong with it
  // (for /dev/null, EACCES).
  if (name.find('/') != std::string::npos) return name;
  std::string dirs = path_var.empty() ? "/usr/local/bin:/usr/bin:/bin" : path_var;
  size_t start = 0;
  // The `<=` lets a trailing colon yield one more, empty entry, and an empty entry means the
  // current folder: "/bin:" tries "/bin/name" and then "./name".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    std::error_code ec;
    // Only regular files the caller may execute count, so a folder that shares the program's name
    // is passed over; errors while looking go into `ec` and just fail the check.
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Marks every descriptor from 3 up close-on-exec instead of closing it, so report[1] is still open
// for the errno write when execve fails and closes only when exec succeeds. One close_range call
// does it; without kernel support each number up to the soft limit, capped at 65536, gets fcntl.
void mark_other_fds_cloexec() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit lim{};
  long max = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<long>(lim.rlim_cur) : 1024;
  if (max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

// Returns the pid only after the exec has succeeded, otherwise the child's errno as an error.
// Paths, argv and envp are all built before fork because the child may only make async-signal-safe
// calls, and it gets its own process group (or session) so run_process_for can signal the whole
// tree with kill(-pid).
Result<pid_t> spawn(const std::vector<std::string>& argv, const EnvVars& env, SpawnFds fds,
                    bool new_session) {
  if (argv.empty()) return fail("cannot run an empty command");
  std::vector<std::string> vars = child_environment(env);
  auto program = find_program(argv[0], lookup(vars, "PATH"));
  if (!program) return fail("cannot run '" + argv[0] + "': not found in PATH");

  // The strings live in this frame until fork returns, so the char pointers stay valid for the
  // child's execve.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);

  // Stdio slots left negative in `fds` go to /dev/null; its O_CLOEXEC keeps it from reaching the
  // program except through dup2.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(Error::from_errno(errno, "/dev/null"));
  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close(null_fd);
    return fail(Error::from_errno(e, "pipe"));
  }
  int in = fds.in >= 0 ? fds.in : null_fd;
  int out = fds.out >= 0 ? fds.out : null_fd;
  int err = fds.err >= 0 ? fds.err : null_fd;

  pid_t pid = fork();
  if (pid == 0) {
    // Either way the child leads its own group, so the pid doubles as the group id used by
    // kill(-pid, ...).
    if (new_session) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    // The signal mask and ignored SIGPIPE survive exec, so both are reset for the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // dup2 clears close-on-exec on 0, 1 and 2, so pipe ends created with O_CLOEXEC still reach the
    // program as its streams.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      // _exit skips the atexit handlers and stdio flushing the child inherited from the parent.
      _exit(127);
    }
    mark_other_fds_cloexec();
    execve(program->c_str(), args.data(), envp.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  // Saved at once because the closes below may overwrite errno.
  int fork_errno = errno;
  // Without closing the parent's write end, the read below would never see end-of-file after a
  // successful exec and would block.
  close(report[1]);
  close(null_fd);
  if (pid < 0) {
    close(report[0]);
    return fail(Error::from_errno(fork_errno, "fork"));
  }
  // The read ends in one of two ways: a full int when dup2 or execve failed in the child, or 0
  // when exec closed the pipe.
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    // Reaps the child that already exited with 127, so no zombie remains.
    wait_status(pid);
    return fail(Error::from_errno(child_errno, "cannot run '" + *program + "'"));
  }
  return pid;
}

// Retries on EINTR; exit gives its code, a signal 128 + its number (SIGKILL gives 137), and a
// waitpid error or any other status gives -1.
int wait_status(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Runs argv with stdout and stderr on pipes and reads both until both close; past `limit` the
// whole group is killed. `started` receives the pid before any reading.
ProcessResult run_process_for(const std::vector<std::string>& argv, const EnvVars& env,
                              std::optional<std::chrono::milliseconds> limit,
                              const std::function<void(pid_t)>& started) {
  using Clock = std::chrono::steady_clock;
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.err = Error::from_errno(errno, "pipe").report();
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = Error::from_errno(errno, "pipe").report();
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  auto pid = spawn(argv, env, {.out = out_pipe[1], .err = err_pipe[1]});
  // The parent's write ends must go now: while they stay open neither pipe can reach end-of-file
  // and the loop would never end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!pid) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = pid.error().report();
    return result;
  }
  if (started) started(*pid);

  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  bool killed = false;
  // Polling both pipes together keeps a child that fills one pipe from blocking while the other is
  // being read.
  pollfd pfds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // -1 waits without limit; after the deadline the wait is clamped to 0, so poll returns 0 at
    // once and takes the timeout branch.
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int ready = poll(pfds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    // The first timeout sends SIGKILL to the group and allows 5 more seconds for the pipes to
    // close; a second timeout stops reading.
    if (ready == 0) {
      if (killed) break;  // something outside the group still holds the pipes
      kill(-*pid, SIGKILL);
      killed = true;
      deadline = Clock::now() + std::chrono::seconds(5);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also trigger a read, which then returns 0 or fails and retires that
      // pipe; retired pipes carry fd -1.
      if (pfds[i].fd < 0 || !(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(pfds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(pfds[i].fd);
        pfds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& p : pfds) {
    if (p.fd >= 0) close(p.fd);
  }
  // A second SIGKILL before the blocking wait also reaches any group member started after the
  // first one.
  if (killed) kill(-*pid, SIGKILL);
  result.status = wait_status(*pid);
  // The limit is shown in whole seconds by integer division: 120000 ms reads "120 s", 1500 ms
  // reads "1 s".
  if (killed) {
    result.err += "\n" + argv[0] + ": killed after " + std::to_string(limit->count() / 1000) +
                  " s without finishing\n";
  }
  return result;
}

}  // namespace detail

// No limit, so this waits for as long as anything holds the child's pipes open.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvVars& env) {
  return detail::run_process_for(argv, env, std::nullopt);
}

// Remembers whether the variable existed and its old text, so the destructor restores either the
// old value or its absence; nested scopes on one name unwind in reverse order.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// The forked child runs `body`, writes its text to the pipe and leaves with _exit(0), running none
// of the destructors or exit handlers of the state it copied.
ChildProcess::ChildProcess(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(out[0]);
    const std::string text = body();
    (void)platform::write_all(out[1], std::span<const char>(text.data(), text.size()));
    ::_exit(0);
  }
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  from_child_ = out[0];
}

// Reads up to end-of-file, which comes once the child has exited, then reaps it; setting pid_ to 0
// makes later calls, the destructor's among them, return the saved text.
std::string ChildProcess::result() {
  if (pid_ <= 0) return text_;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text_.append(buf, static_cast<std::size_t>(n));
  }
  ::close(from_child_);
  const int status = detail::wait_status(pid_);
  pid_ = 0;
  // A nonzero status, including 128 + a signal, fails the current test without aborting it.
  if (status != 0) ADD_FAILURE() << "the child process ended with status " << status;
  return text_;
}

namespace {

// Takes on the user and group `id` alone, for good; the reason when a step is refused.
std::optional<std::string> become(uid_t id) {
  // Groups are changed first because once setresuid drops root the process may no longer change
  // them; setting real, effective and saved ids leaves no way back.
  if (::setgroups(0, nullptr) != 0) return "setgroups: " + std::string(std::strerror(errno));
  if (::setresgid(id, id, id) != 0) return "setresgid: " + std::string(std::strerror(errno));
  if (::setresuid(id, id, id) != 0) return "setresuid: " + std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

// Takes the first number from 50000 to 59999 with neither a passwd nor a group entry, then checks
// in a forked child that become() succeeds; the child returns an empty string on success and the
// refusal text otherwise.
std::expected<uid_t, std::string> spare_user_id() {
  if (::geteuid() != 0) return std::unexpected("not run as root, so no other user can be taken on");
  std::optional<uid_t> id;
  for (uid_t candidate = 50000; candidate < 60000 && !id; ++candidate) {
    if (::getpwuid(candidate) == nullptr && ::getgrgid(static_cast<gid_t>(candidate)) == nullptr)
      id = candidate;
  }
  if (!id) return std::unexpected("no spare user id between 50000 and 60000");
  // Tried once in a child, so that this process keeps its own.
  ChildProcess probe([&] { return become(*id).value_or(""); });
  const std::string refused = probe.result();
  if (!refused.empty()) {
    return std::unexpected("root cannot take on user " + std::to_string(*id) + " here (" + refused +
                           ")");
  }
  return *id;
}

// Changes the top first, then every entry the recursive iterator yields, stopping at the first
// refusal; a listing error ends the loop through `ec` and is reported after it.
std::expected<void, std::string> hand_over(const std::filesystem::path& path, uid_t id) {
  auto one = [&](const std::filesystem::path& p) -> std::expected<void, std::string> {
    if (::lchown(p.c_str(), id, static_cast<gid_t>(id)) != 0) {
      return std::unexpected("chown '" + p.string() + "': " + std::strerror(errno));
    }
    return {};
  };
  if (auto top = one(path); !top) return top;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto below = one(it->path()); !below) return below;
  }
  if (ec) return std::unexpected("cannot list '" + path.string() + "': " + ec.message());
  return {};
}

// As root, the child hands `own` over before become(), because once it has dropped root it can no
// longer change owners.
std::expected<std::string, std::string> without_privileges(
    const std::filesystem::path& own, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  auto id = spare_user_id();
  if (!id) return std::unexpected(id.error());
  // The first byte tells a refusal before `body` from body's own text.
  ChildProcess child([&] {
    if (auto handed = hand_over(own, *id); !handed) return "\x01" + handed.error();
    if (auto refused = become(*id)) return "\x01" + *refused;
    return "\x02" + body();
  });
  std::string text = child.result();
  if (text.starts_with('\x02')) return text.substr(1);
  if (text.starts_with('\x01')) return std::unexpected(text.substr(1));
  return std::unexpected("the child ended before it said anything");
}

// mkdtemp replaces the XXXXXX in place and creates the folder in one step, so two TempDirs never
// share a path.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

// The error_code form keeps the destructor from throwing; a folder that cannot be removed is left
// behind silently.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kel::testing
