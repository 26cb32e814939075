// Input events from the terminal: key presses decoded from standard input, and resizes noticed
// through SIGWINCH.
#pragma once

#include <chrono>
#include <deque>
#include <variant>

#include "platform/error.hpp"
#include "tui/keys.hpp"

namespace kel::tui {

struct Resize {
  uint16_t width = 0;
  uint16_t height = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};

using Event = std::variant<KeyEvent, Resize>;

class Input {
 public:
  // Reads `fd` (standard input unless told otherwise) and starts noticing resizes.
  static Result<Input> open(int fd = 0);

  // Waits up to `timeout` for an event; true when one is ready for read(). A lone Esc becomes
  // an event once no further byte follows it within the decoder's timeout.
  Result<bool> poll(std::chrono::milliseconds timeout);
  // The next event, waiting for one as long as it takes.
  Result<Event> read();

 private:
  explicit Input(int fd) : fd_(fd) {}
  Result<> read_bytes();

  int fd_;
  KeyDecoder decoder_;
  std::deque<Event> queue_;
  std::chrono::steady_clock::time_point last_byte_{};
};

}  // namespace kel::tui
