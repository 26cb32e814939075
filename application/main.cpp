// The process entry: the version flag, then the interactive program with every way out
// restoring the terminal.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/state.hpp"
#include "application/event_loop.hpp"
#include "application/termination.hpp"
#include "aws/config/services.hpp"
#include "operations/transfer_tasks.hpp"
#include "tui/terminal.hpp"

namespace {

constexpr std::string_view BUILD_DATE = "2026-01-08";

// Caught rather than ignored, so that programs kel starts get the signal at its default.
void on_file_size_limit(int) {}

bool is_version_flag(int argc, char** argv) {
  if (argc < 2) return false;
  std::string_view arg = argv[1];
  return arg == "--version" || arg == "-v";
}

// A start-up failure: the terminal is given back first, then the report goes to stderr.
int startup_failure(const kel::Error& error, bool alternate_screen) {
  (void)kel::tui::disable_raw_mode();
  if (alternate_screen) (void)kel::tui::leave_alternate_screen();
  (void)kel::tui::show_cursor();
  std::fputs(error.report().c_str(), stderr);
  return 1;
}

// How long the end of the program waits for the work it stops (a download removing its
// temporary file, the abort of a multipart upload, a picture still decoding) before it ends
// regardless. A build for the tests may make it, and a save's wait for the lock, outlast any
// test, so that what ends kel early is told apart from these limits.
#ifndef KEL_QUIT_GRACE_SECONDS
#define KEL_QUIT_GRACE_SECONDS 5
#endif
constexpr std::chrono::seconds kQuitGrace{KEL_QUIT_GRACE_SECONDS};
#ifdef KEL_SAVE_LOCK_WAIT_SECONDS
constexpr std::chrono::milliseconds kSaveLockWait =
    std::chrono::seconds(KEL_SAVE_LOCK_WAIT_SECONDS);
#else
constexpr std::chrono::milliseconds kSaveLockWait = kel::ConfigStore::kSaveLockWait;
#endif

// Gives the terminal back; false (with the report on stderr) when a step fails.
bool restore_terminal(kel::tui::Terminal& terminal) {
  if (auto r = kel::tui::disable_raw_mode(); !r) {
    std::fputs(r.error().report().c_str(), stderr);
    return false;
  }
  if (auto r = kel::tui::leave_alternate_screen(); !r) {
    std::fputs(r.error().report().c_str(), stderr);
    return false;
  }
  if (auto r = terminal.show_cursor(); !r) {
    std::fputs(r.error().report().c_str(), stderr);
    return false;
  }
  return true;
}

// The credential processes still running are ended first, and any started later at once, so
// that a task waiting for one fails now. The background tasks are then stopped and given a
// short while to clean up; one that does not end in time (a server that stalls an abort, a
// credential look-up that waits on the network, a long decode) is left behind: the process
// ends without joining it, after removing any temporary file it still holds. A termination
// signal that comes meanwhile has the process end by it.
int end_program(kel::AppState& app, int status) {
  kel::aws::end_shell_commands();
  const bool ended = app.end_background_tasks(kQuitGrace);
  if (kel::tui::termination_signal() != 0) kel::end_by_termination_signal();
  if (ended) return status;
  kel::remove_registered_part_files();
  std::fflush(nullptr);
  std::_Exit(status);
}

// After a termination signal, the program ends as after F10, within the grace counted from the
// signal, then by the signal. The signal's handler has ended the credential processes already.
// The terminal may be gone (a hangup): what cannot be written is let go.
[[noreturn]] void end_on_signal(kel::AppState& app) {
  kel::tui::restore_terminal();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      kel::tui::termination_time() + kQuitGrace - std::chrono::steady_clock::now());
  app.end_background_tasks(std::max(left, std::chrono::milliseconds::zero()));
  kel::end_by_termination_signal();
}

int run_interactive() {
  kel::watch_termination_signals(kQuitGrace);
  if (auto raw = kel::tui::enable_raw_mode(); !raw) {
    std::fputs(raw.error().report().c_str(), stderr);
    return 1;
  }
  // A write past the file size limit then fails with its error, and so does its transfer.
  struct sigaction size_limit {};
  size_limit.sa_handler = on_file_size_limit;
  sigemptyset(&size_limit.sa_mask);
  ::sigaction(SIGXFSZ, &size_limit, nullptr);
  if (auto alt = kel::tui::enter_alternate_screen(); !alt)
    return startup_failure(alt.error(), false);
  auto terminal = kel::tui::Terminal::create_on_stdout();
  if (!terminal) return startup_failure(terminal.error(), true);
  auto input = kel::tui::Input::open();
  if (!input) return startup_failure(input.error(), true);
  auto app = kel::AppState::create(kel::ConfigLocations::from_platform(), kSaveLockWait);
  if (!app) return startup_failure(app.error(), true);
  app->title = "Vorkan v" + std::string(BUILD_DATE);

  kel::Result<void> loop = kel::run_event_loop(*terminal, *input, *app);
  // Whatever the loop met after the signal (a closed terminal fails its reads and writes) is
  // not reported.
  if (kel::tui::termination_signal() != 0) end_on_signal(*app);

  if (!restore_terminal(*terminal)) return end_program(*app, 1);
  if (!loop) {
    std::fputs(loop.error().report().c_str(), stdout);
    std::fflush(stdout);
  }
  return end_program(*app, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (is_version_flag(argc, argv)) {
    std::printf("Build: %.*s\n", static_cast<int>(BUILD_DATE.size()), BUILD_DATE.data());
    return 0;
  }
  return run_interactive();
}
