// tmux as a terminal for end-to-end tests.
#include "tests/application/tmux_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kel::testing {

namespace {
// Numbers the sessions of this process; together with the process id it gives each session its own
// socket, and the atomic increment keeps threads from sharing one.
std::atomic<int> sessions{0};
}

TmuxSession::TmuxSession(const std::string& command, int width, int height)
    : socket_("kel-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(sessions++)) {
  // Every other call targets the session "kel"; a failed start is recorded as a test failure and
  // is not thrown.
  ProcessResult r = tmux({"new-session", "-d", "-s", "kel", "-x", std::to_string(width), "-y",
                          std::to_string(height), command});
  EXPECT_EQ(r.status, 0) << r.err;
}

TmuxSession::~TmuxSession() {
  // kill-server ends every session on the private socket, stopping the program under test.
  tmux({"kill-server"});
}

ProcessResult TmuxSession::tmux(std::vector<std::string> args) {
  // -L keeps the server on its own socket, and -f /dev/null keeps any user configuration out.
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  return run_process(args);
}

void TmuxSession::keys(std::initializer_list<std::string> names) {
  for (const auto& n : names) tmux({"send-keys", "-t", "kel", n});
}

void TmuxSession::type(const std::string& text) {
  tmux({"send-keys", "-t", "kel", "-l", text});
}

std::string TmuxSession::screen() {
  return tmux({"capture-pane", "-p", "-t", "kel"}).out;
}

bool TmuxSession::cursor_shown() {
  // tmux prints the flag with a trailing newline, so a shown cursor reads "1\n".
  return tmux({"display-message", "-p", "-t", "kel", "#{cursor_flag}"}).out == "1\n";
}

void TmuxSession::close() {
  tmux({"kill-server"});
}

void TmuxSession::resize(int width, int height) {
  ProcessResult r = tmux(
      {"resize-window", "-t", "kel", "-x", std::to_string(width), "-y", std::to_string(height)});
  EXPECT_EQ(r.status, 0) << r.err;
}

bool TmuxSession::wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
  bool ok = eventually([&] { return screen().find(needle) != std::string::npos; }, timeout);
  // The screen is captured again for the message, so it may differ from the last one polled.
  if (!ok) ADD_FAILURE() << "screen never showed '" << needle << "':\n" << screen();
  return ok;
}

bool TmuxSession::wait_gone(const std::string& needle, std::chrono::milliseconds timeout) {
  bool ok = eventually([&] { return screen().find(needle) == std::string::npos; }, timeout);
  if (!ok) ADD_FAILURE() << "screen kept showing '" << needle << "':\n" << screen();
  return ok;
}

}  // namespace kel::testing
