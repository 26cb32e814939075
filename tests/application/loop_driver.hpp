// The real event loop driven by key bytes written to a pipe, on a terminal in memory: a test
// presses keys as a user does, and the loop ends on the F10 that follows them.
#pragma once

#include <optional>
#include <string>

#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::testing {

namespace keys {
inline constexpr const char* F2 = "\x1bOQ";
inline constexpr const char* F3 = "\x1bOR";
inline constexpr const char* F4 = "\x1bOS";
inline constexpr const char* F5 = "\x1b[15~";
inline constexpr const char* F6 = "\x1b[17~";
inline constexpr const char* F7 = "\x1b[18~";
inline constexpr const char* F8 = "\x1b[19~";
inline constexpr const char* F10 = "\x1b[21~";
inline constexpr const char* Down = "\x1b[B";
inline constexpr const char* End = "\x1b[F";
inline constexpr const char* Enter = "\r";
inline constexpr const char* Backspace = "\x7f";
inline constexpr const char* Esc = "\x1b";
inline constexpr const char* CtrlC = "\x03";
inline constexpr const char* Tab = "\t";
}  // namespace keys

class LoopDriver {
 public:
  LoopDriver();

  // Runs the event loop on `app` with `bytes` as the terminal's input, then F10, until it quits;
  // the quit flag is reset afterwards so that the state can be driven again. Entries the keys
  // queue wait for run_queue.
  void press(AppState& app, const std::string& bytes);

  // Passes of the event loop's transfer steps until nothing runs, nothing waits and every
  // cancelled task has ended and been taken in.
  void run_queue(AppState& app);

  tui::Terminal& terminal() { return *terminal_; }

 private:
  std::optional<tui::Terminal> terminal_;
};

}  // namespace kel::testing
