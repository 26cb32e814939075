// How kel ends on a termination signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT): as F10 ends it, its
// work stopped and its multipart uploads aborted within the same grace, then by that signal.
#pragma once

#include <chrono>

namespace kel {

// From here on, the first termination signal only ends the credential processes and stops the
// work of the program at once (every task, and every call on the program stop token); the
// event loop sees termination_signal() and ends the program. Should the thread that draws the
// screen still be held in a call `grace` after the signal, the process ends all the same. A
// second termination signal ends it at once. Called once, before the terminal is changed.
void watch_termination_signals(std::chrono::milliseconds grace);

// Removes the temporary files still left and ends the process by the signal noted, with the
// terminal given back. The first caller does it; any other waits for the end.
[[noreturn]] void end_by_termination_signal();

}  // namespace kel
