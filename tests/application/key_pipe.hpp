// Keys for the code that reads the terminal: a tui::Input on a pipe, with the bytes a terminal
// would send for the keys the tests press. Closing the pipe makes every later read fail, so a
// reader that waits for more keys than were written ends with an error instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "tui/input.hpp"

namespace kel::testing {

namespace keys {
inline constexpr std::string_view F2 = "\x1bOQ";
inline constexpr std::string_view F3 = "\x1bOR";
inline constexpr std::string_view F4 = "\x1bOS";
inline constexpr std::string_view F7 = "\x1b[18~";
inline constexpr std::string_view F8 = "\x1b[19~";
inline constexpr std::string_view F10 = "\x1b[21~";
inline constexpr std::string_view Up = "\x1b[A";
inline constexpr std::string_view Down = "\x1b[B";
inline constexpr std::string_view Enter = "\r";
inline constexpr std::string_view Tab = "\t";
inline constexpr std::string_view Backspace = "\x7f";
}  // namespace keys

class KeyPipe {
 public:
  KeyPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    auto opened = tui::Input::open(fds_[0]);
    if (!opened) {
      ADD_FAILURE() << opened.error().report();
      return;
    }
    input_.emplace(std::move(*opened));
  }
  ~KeyPipe() {
    close_writer();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  KeyPipe(const KeyPipe&) = delete;
  KeyPipe& operator=(const KeyPipe&) = delete;

  tui::Input& input() { return *input_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
      if (n <= 0) {
        ADD_FAILURE() << "write to the key pipe failed";
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Sends the keys, then closes the pipe: nothing more will come.
  void send_all(std::string_view bytes) {
    send(bytes);
    close_writer();
  }
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  std::optional<tui::Input> input_;
};

}  // namespace kel::testing
