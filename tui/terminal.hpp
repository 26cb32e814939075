// The POSIX terminal: raw mode, the alternate screen, cursor visibility and size, and a restore
// that runs on every way out (normal exit, std::terminate, fatal and termination signals).
#pragma once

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

// Runs in the handler of SIGTERM, SIGHUP, SIGINT and SIGQUIT, after the terminal is restored
// and before the process ends: it must be async-signal-safe. One hook; a later call replaces it.
using TerminationHook = void (*)() noexcept;
void set_termination_hook(TerminationHook hook) noexcept;

// Puts the terminal back as it was found, as far as this process changed it: raw mode off,
// alternate screen left, cursor shown. Async-signal-safe; errors are ignored.
void restore_terminal() noexcept;

}  // namespace kel::tui
