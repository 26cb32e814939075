// Runs a profile's setup script on the normal screen, between two full-screen stretches.
#pragma once

#include "app/state.hpp"
#include "platform/error.hpp"
#include "tui/frame.hpp"

namespace kel {

// Runs the requested script, if any; true when a request was processed. Only failures of the
// terminal are errors: the script's own failure becomes the error text.
Result<bool> run_setup_script(AppState& app, tui::Terminal& terminal);

// Runs a script through the command interpreter with the terminal inherited and waits for it:
// its exit code (128 + the signal's number when a signal ended it), or the error of starting
// it. Meanwhile this process ignores SIGINT and SIGQUIT and the script has them at their
// defaults, so Ctrl+C on the normal screen stops the script and not kel.
Result<int> run_shell_script(const std::string& script);

}  // namespace kel
