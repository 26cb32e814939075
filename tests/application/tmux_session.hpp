// Drives a program in a detached tmux session on a private socket: keys in, screen text out.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.hpp"

namespace kel::testing {

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh) in a width x height window.
  TmuxSession(const std::string& command, int width, int height);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Named keys as tmux knows them ("F7", "Enter", "Down", "BSpace", "Escape", "DC"), sent at
  // once: they may reach the program in one read, as a burst of typing does. A test waits for
  // the screen that a key leads to before it sends a key that depends on it.
  void keys(std::initializer_list<std::string> names);
  // Literal text, sent at once.
  void type(const std::string& text);
  std::string screen();
  // Whether the terminal shows its cursor now (the program may have hidden it).
  bool cursor_shown();
  // Resizes the window, as a user dragging the terminal's edge does; the program gets SIGWINCH.
  void resize(int width, int height);
  // Closes the terminal, as a user closing its window does: the program's terminal is gone.
  void close();
  // Polls the screen until it holds `needle`; the last screen goes into the failure message.
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Polls until the screen no longer holds `needle`.
  bool wait_gone(const std::string& needle,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  ProcessResult tmux(std::vector<std::string> args);
  std::string socket_;
};

// Polls `ready` every 50 ms until it holds or the timeout passes.
template <class F>
bool eventually(F ready, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

}  // namespace kel::testing
