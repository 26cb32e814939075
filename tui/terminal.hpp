// The POSIX terminal: raw mode, the alternate screen, cursor visibility and size, and a restore
// that runs on every way out (normal exit, std::terminate, fatal and termination signals).
#pragma once

#include <chrono>
#include <string_view>

#include "platform/error.hpp"
#include "tui/geometry.hpp"

namespace kel::tui {

// Raw input on standard input: no echo, no line editing, no signals from the keyboard (Ctrl+C
// arrives as a key), no flow control and no CR/LF translation either way. The mode found is
// kept for disable_raw_mode and the restore; the first call also installs the restore
// handlers.
Result<> enable_raw_mode();
Result<> disable_raw_mode();

// Both write to standard output and flush.
Result<> enter_alternate_screen();
Result<> leave_alternate_screen();
Result<> show_cursor();
Result<> hide_cursor();

// Columns and rows of the terminal on `fd`.
Result<Size> terminal_size(int fd = 1);

// Writes all of `bytes` to `fd`, waiting out interrupted and would-block writes.
Result<> write_all(int fd, std::string_view bytes);

// What the handler of SIGTERM, SIGHUP, SIGINT and SIGQUIT calls; both run in the handler, so
// both must be async-signal-safe. Without `on_request`, such a signal gives the terminal back,
// runs `on_end` and ends the process by itself. With it, the first one is only noted (see
// termination_signal) and passed to `on_request`, and the program ends itself, by end_by_signal;
// a second one then ends the process at once, as without it. One pair; a later call replaces it.
struct TerminationHooks {
  void (*on_request)(int sig) noexcept = nullptr;
  void (*on_end)() noexcept = nullptr;
};
void set_termination_hooks(TerminationHooks hooks) noexcept;

// The termination signal noted for the program to end by, 0 while there is none, and when it
// came (on the steady clock).
int termination_signal() noexcept;
std::chrono::steady_clock::time_point termination_time() noexcept;

// Gives the terminal back and ends the process by `sig` at its default action, so that its
// parent sees how it ended. From any thread.
[[noreturn]] void end_by_signal(int sig) noexcept;

// Puts the terminal back as it was found, as far as this process changed it: raw mode off,
// alternate screen left, cursor shown. Async-signal-safe; errors are ignored.
void restore_terminal() noexcept;

}  // namespace kel::tui
