// POSIX terminal modes with a restore for every way the process can end.
#include "tui/terminal.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

namespace kel::tui {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// Shared with the signal handlers, hence plain storage and lock-free atomics only.
struct termios g_saved_mode;
std::atomic<bool> g_raw{false};
std::atomic<bool> g_alternate{false};

constexpr std::array<int, 9> kSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                      SIGSEGV, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, kSignals.size()> g_previous;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<void (*)(int) noexcept> g_on_request{nullptr};
std::atomic<void (*)() noexcept> g_on_end{nullptr};
std::atomic<int> g_termination_signal{0};
std::atomic<std::int64_t> g_termination_time{0};

bool is_termination(int sig) {
  return sig == SIGTERM || sig == SIGHUP || sig == SIGINT || sig == SIGQUIT;
}

bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
}

void raw_write(const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(kOut, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// The steady clock's reading, taken in a handler: clock_gettime is async-signal-safe, and the
// steady clock reads CLOCK_MONOTONIC.
std::int64_t monotonic_nanoseconds() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Gives the signal back to what handled it before and sends it again, or lets a real fault recur
// by itself: the instruction runs again and reaches the previous handler with its own details.
void pass_on(int sig, const siginfo_t* info) noexcept {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  if (!(is_fault(sig) && info && info->si_code > 0)) raise(sig);
}

void on_signal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  if (is_termination(sig)) {
    auto* on_request = g_on_request.load();
    std::int64_t none = 0;
    // The first one, where the program ends itself: only noted, its time before the signal, so
    // that whoever sees the signal finds its time; and the program told.
    if (on_request && g_termination_time.compare_exchange_strong(none, monotonic_nanoseconds())) {
      g_termination_signal.store(sig);
      on_request(sig);
      errno = saved_errno;
      return;
    }
    restore_terminal();
    if (auto* on_end = g_on_end.load()) on_end();
  } else {
    restore_terminal();
  }
  pass_on(sig, info);
  errno = saved_errno;
}

void on_terminate() {
  restore_terminal();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_restore_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] { restore_terminal(); });
    g_previous_terminate = std::set_terminate(on_terminate);
    for (size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction previous {};
      sigaction(kSignals[i], nullptr, &previous);
      g_previous[i] = previous;
      // A signal the process was started with ignored (a shell's trap '' before it) stays ignored.
      if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_sigaction = on_signal;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      sigaction(kSignals[i], &action, nullptr);
    }
  });
}

Result<> write_flag(std::string_view sequence, const char* what) {
  // Written straight to the descriptor, so nothing is left in a buffer to flush.
  if (auto r = write_all(kOut, sequence); !r) return fail(what, r.error());
  return {};
}

}  // namespace

void set_termination_hooks(TerminationHooks hooks) noexcept {
  g_on_end.store(hooks.on_end);
  g_on_request.store(hooks.on_request);
}

int termination_signal() noexcept {
  return g_termination_signal.load();
}

std::chrono::steady_clock::time_point termination_time() noexcept {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_termination_time.load()));
}

void end_by_signal(int sig) noexcept {
  restore_terminal();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // A signal whose default is to go on (none of the termination signals) still ends it.
  ::_exit(128 + sig);
}

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p {
          fd, POLLOUT, 0
        };
        ::poll(&p, 1, 100);
        continue;
      }
      return fail(Error::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<> enable_raw_mode() {
  if (g_raw.load()) return {};
  struct termios mode {};
  if (::tcgetattr(kIn, &mode) != 0) {
    return fail("Failed to enable raw mode", Error::from_errno(errno));
  }
  g_saved_mode = mode;
  install_restore_handlers();
  mode.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON | INLCR | IGNCR);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(kIn, TCSANOW, &mode) != 0) {
    return fail("Failed to enable raw mode", Error::from_errno(errno));
  }
  g_raw.store(true);
  return {};
}

Result<> disable_raw_mode() {
  if (!g_raw.load()) return {};
  if (::tcsetattr(kIn, TCSANOW, &g_saved_mode) != 0) {
    return fail("Failed to disable raw mode", Error::from_errno(errno));
  }
  g_raw.store(false);
  return {};
}

Result<> enter_alternate_screen() {
  install_restore_handlers();
  if (auto r = write_flag("\x1b[?1049h", "Failed to enter the alternate screen"); !r) return r;
  g_alternate.store(true);
  return {};
}

Result<> leave_alternate_screen() {
  if (auto r = write_flag("\x1b[?1049l", "Failed to leave the alternate screen"); !r) return r;
  g_alternate.store(false);
  return {};
}

Result<> show_cursor() {
  return write_flag("\x1b[?25h", "Failed to show the cursor");
}
Result<> hide_cursor() {
  return write_flag("\x1b[?25l", "Failed to hide the cursor");
}

Result<Size> terminal_size(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) {
    return fail("Failed to read the terminal size", Error::from_errno(errno));
  }
  if (ws.ws_col == 0 || ws.ws_row == 0) {
    return fail("Failed to read the terminal size", Error("the terminal reports no size"));
  }
  return Size{ws.ws_col, ws.ws_row};
}

void restore_terminal() noexcept {
  bool was_raw = g_raw.exchange(false);
  bool was_alternate = g_alternate.exchange(false);
  if (was_raw) ::tcsetattr(kIn, TCSANOW, &g_saved_mode);
  static constexpr char kLeave[] = "\x1b[0m\x1b[?1049l";
  static constexpr char kShow[] = "\x1b[0m\x1b[?25h";
  if (was_alternate) raw_write(kLeave, sizeof kLeave - 1);
  // Whoever drew in raw mode may have hidden the cursor; a terminal left alone gets nothing.
  if (was_raw || was_alternate) raw_write(kShow, sizeof kShow - 1);
}

}  // namespace kel::tui
