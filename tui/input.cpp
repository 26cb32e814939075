// Polling standard input and the resize pipe.
#include "tui/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "tui/terminal.hpp"

namespace kel::tui {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The SIGWINCH handler only writes a byte here; the poll below wakes on it.
int g_resize_pipe[2] = {-1, -1};

// Runs as the SIGWINCH handler, so it only calls write() and restores errno for the interrupted
// code. If the nonblocking pipe is full, the byte is dropped; a byte already waiting still wakes
// the poll.
void on_resize(int) {
  int saved_errno = errno;
  char byte = 'r';
  [[maybe_unused]] ssize_t n = ::write(g_resize_pipe[1], &byte, 1);
  errno = saved_errno;
}

// The pipe and the handler are set up once per process, however many Input objects are opened. A
// failure is kept in error and returned by this call and every later one.
Result<> watch_resizes() {
  static std::once_flag once;
  static int error = 0;
  std::call_once(once, [] {
    // Both ends are nonblocking, so the handler never stalls and the drain loop in poll stops once
    // the pipe is empty.
    if (::pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
      error = errno;
      return;
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGWINCH, &action, nullptr) != 0) error = errno;
  });
  if (error != 0) return fail("Failed to watch terminal resizes", Error::from_errno(error));
  return {};
}

}  // namespace

Result<Input> Input::open(int fd) {
  if (auto r = watch_resizes(); !r) return fail(r.error());
  return Input(fd);
}

// EINTR and EAGAIN count as nothing read, and zero bytes means the terminal closed. The time since
// the previous read lets the decoder settle an Esc it holds before the new bytes join it.
Result<> Input::read_bytes() {
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return fail("Failed to read the terminal input", Error::from_errno(errno));
  }
  if (n == 0) return fail("Failed to read the terminal input", Error("the terminal was closed"));
  auto now = Clock::now();
  auto since = std::chrono::duration_cast<milliseconds>(now - last_byte_);
  last_byte_ = now;
  for (auto& key : decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), since)) {
    queue_.emplace_back(key);
  }
  return {};
}

Result<bool> Input::poll(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!queue_.empty()) return true;
    auto now = Clock::now();
    auto since = std::chrono::duration_cast<milliseconds>(now - last_byte_);
    // Bytes held for kEscTimeout or longer, such as a lone Esc, are turned into keys before any
    // wait.
    if (decoder_.pending()) {
      for (auto& key : decoder_.timeout(since)) queue_.emplace_back(key);
      if (!queue_.empty()) return true;
    }
    auto wait = std::chrono::ceil<milliseconds>(deadline - now);
    if (wait < milliseconds(0)) wait = milliseconds(0);
    // The wait is cut to the time left before held bytes time out, so a lone Esc arrives on time
    // rather than at the deadline.
    if (decoder_.pending()) wait = std::min(wait, KeyDecoder::kEscTimeout - since);
    if (wait < milliseconds(0)) wait = milliseconds(0);

    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (r < 0 && errno != EINTR) {
      return fail("Failed to poll the terminal input", Error::from_errno(errno));
    }
    // Reading every queued byte folds several signals into one Resize. The size comes from
    // standard output first, then from the input descriptor.
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(g_resize_pipe[0], drain, sizeof drain) > 0) {
      }
      auto size = terminal_size(STDOUT_FILENO);
      if (!size) size = terminal_size(fd_);
      if (!size) return fail(size.error());
      queue_.emplace_back(Resize{size->width, size->height});
    }
    // POLLHUP and POLLERR also go to read_bytes, so a closed terminal shows up as its read error
    // instead of a busy loop.
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (auto read = read_bytes(); !read) return fail(read.error());
    }
    if (r > 0 && (fds[0].revents & POLLNVAL)) {
      return fail("Failed to poll the terminal input", Error("standard input is not open"));
    }
    // At the deadline, held bytes get one last chance to time out before the result is reported.
    if (queue_.empty() && Clock::now() >= deadline) {
      if (decoder_.pending()) {
        since = std::chrono::duration_cast<milliseconds>(Clock::now() - last_byte_);
        for (auto& key : decoder_.timeout(since)) queue_.emplace_back(key);
      }
      return !queue_.empty();
    }
  }
}

Result<Event> Input::read() {
  // Waits in one-hour rounds until an event is queued.
  while (queue_.empty()) {
    if (auto r = poll(std::chrono::hours(1)); !r) return fail(r.error());
  }
  Event event = queue_.front();
  queue_.pop_front();
  return event;
}

}  // namespace kel::tui
