// Runs the probe in a detached tmux session: raw mode and the alternate screen while it runs,
// keys decoded from a real terminal, a redraw after a resize, and the terminal left exactly as
// found after a normal quit and after SIGTERM or SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps a string in single quotes for sh, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and the whole string stays one shell word.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output of a shell command (standard error folded in) and whether it succeeded.
std::pair<bool, std::string> run(const std::string& command) {
  std::string out;
  // popen runs the command through /bin/sh; the appended 2>&1 puts error output into the same
  // pipe, so failures show up in the text the assertions print.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, out};
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // pclose gives the command's wait status, and only zero counts as success, so a nonzero exit or
  // a death by signal both come back as false.
  int status = ::pclose(pipe);
  return {status == 0, out};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TmuxProbe : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here rather than failing lets the suite pass on machines without tmux.
    if (!run("command -v tmux").first) GTEST_SKIP() << "tmux is not installed";
    std::random_device rd;
    // The pid and a random suffix give each test its own tmux server socket, so parallel test
    // processes never share a server or the session name probe.
    socket_ = "kel-tui-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000);
    std::string tmpl = (fs::temp_directory_path() / "kel-tui-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a mutable std::string
    // whose data() is passed.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The pane script records stty settings before and after the probe, prints a marker, runs the
    // probe with "pid" (a path relative to dir_) and stderr going to probe.err. The exit code goes
    // to rc.tmp and is then renamed, so a poll for rc never sees a half-written file. exec sleep
    // keeps the pane alive for screen captures after the probe exits.
    std::ofstream(dir_ / "pane.sh") << "cd " << shell_quote(dir_.string()) << "\n"
                                    << "stty -a > before\n"
                                    << "echo BEFORE-MARK\n"
                                    << shell_quote(KEL_TUI_PROBE) << " pid 2> probe.err\n"
                                    << "echo \"rc=$?\" > rc.tmp && mv rc.tmp rc\n"
                                    << "stty -a > after\n"
                                    << "exec sleep 600\n";
    // The 80x24 size here is what the tests expect as "size 80x24" in the first frame.
    auto [ok, out] = tmux("new-session -d -x 80 -y 24 -s probe " +
                          shell_quote("sh " + (dir_ / "pane.sh").string()));
    ASSERT_TRUE(ok) << out;
    // Set only once the session exists, so TearDown kills a server only if one was started.
    started_ = true;
    socket_path_ = pane_format("#{socket_path}");
  }

  void TearDown() override {
    if (started_) tmux("kill-server");
    // The server leaves its socket file behind.
    if (socket_path_.find(socket_) != std::string::npos) fs::remove(socket_path_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::pair<bool, std::string> tmux(const std::string& args) {
    // env -u TMUX stops a test run inside tmux from talking to the outer server, -L picks the
    // private socket and -f /dev/null keeps the user's configuration out.
    return run("env -u TMUX tmux -L " + socket_ + " -f /dev/null " + args);
  }
  std::string screen() { return tmux("capture-pane -p -t probe").second; }
  std::string pane_format(const std::string& format) {
    std::string out = tmux("display-message -p -t probe " + shell_quote(format)).second;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // Waits until `done` holds, up to a generous limit for slow sanitizer builds.
  template <class Pred>
  bool wait_for(Pred done) {
    // Polls every 50 ms until the condition holds or 30 seconds pass.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
  }
  bool wait_for_text(const std::string& text) {
    return wait_for([&] { return screen().find(text) != std::string::npos; });
  }
  bool wait_for_exit() {
    // rc only appears through the mv after the probe returned, so its presence means the exit
    // status is complete.
    return wait_for([&] { return fs::exists(dir_ / "rc"); });
  }
  std::string rc() {
    std::string s = slurp(dir_ / "rc");
    // Keeps only the first line, for example "rc=0".
    return s.substr(0, s.find('\n'));
  }

  void expect_terminal_as_found(bool killed) {
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "after"); }));
    // The shell creates after before stty writes to it, so existence alone does not mean the
    // settings are there yet.
    ASSERT_TRUE(wait_for([&] { return !slurp(dir_ / "after").empty(); }));
    // Every mode and control character as before; only the size line may differ (resized).
    auto modes = [&](const char* name) {
      std::string s = slurp(dir_ / name);
      // Drops the first line of stty -a, which holds the speed and the rows and columns that the
      // resize changes.
      return s.substr(s.find('\n') + 1);
    };
    // Confirms the shell started in canonical mode, so the equality below really shows that raw
    // mode was undone.
    EXPECT_NE(modes("before").find("icanon"), std::string::npos);
    EXPECT_EQ(modes("before"), modes("after"));
    EXPECT_EQ(pane_format("#{alternate_on}"), "0");
    // alternate_on 0 and cursor_flag 1 mean the alternate screen was left and the cursor is
    // visible again.
    EXPECT_EQ(pane_format("#{cursor_flag}"), "1");
    std::string shown = screen();
    EXPECT_NE(shown.find("BEFORE-MARK"), std::string::npos) << shown;
    // The shell's marker is visible and the probe's frame title is not, so the primary screen with
    // its earlier output is back.
    EXPECT_EQ(shown.find("probe"), std::string::npos) << shown;
    // After a signal the shell names it here; a sanitizer or error report never belongs.
    std::string err = slurp(dir_ / "probe.err");
    if (!killed) {
      EXPECT_EQ(err, "");
    }
    // rror matches both error and Error.
    EXPECT_EQ(err.find("rror"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
  }

  // socket_ is the -L name and socket_path_ the full path the server reported.
  std::string socket_;
  std::string socket_path_;
  fs::path dir_;
  bool started_ = false;
};

TEST_F(TmuxProbe, DrawsDecodesKeysRedrawsOnResizeAndQuitsCleanly) {
  ASSERT_TRUE(wait_for_text("size 80x24")) << screen();
  EXPECT_EQ(pane_format("#{alternate_on}"), "1");
  EXPECT_EQ(pane_format("#{cursor_flag}"), "0");
  // Reads the pane's settings from outside through its tty device; each listed flag must show as
  // off: canonical input, echo, signal keys, flow control and CR translation.
  std::string mode = run("stty -a -F " + pane_format("#{pane_tty}")).second;
  for (const char* flag : {"-icanon", "-echo", "-isig", "-ixon", "-icrnl"}) {
    EXPECT_NE(mode.find(flag), std::string::npos) << flag << " in " << mode;
  }
  std::string first = screen();
  EXPECT_NE(first.find("┌ probe ─"), std::string::npos) << first;
  EXPECT_NE(first.find("wide: 中文"), std::string::npos) << first;

  struct Press {
    std::string keys;
    std::string shown;
  };
  // Each entry pairs tmux key arguments with the text the probe shows once it decodes them; -l
  // sends é as literal text instead of a key name.
  const std::vector<Press> presses = {
      {"Up", "last key: Up"},
      {"F5", "last key: F5"},
      {"C-c", "last key: Ctrl+Char(c)"},
      {"-l 'é'", "last key: Char(U+00E9)"},
      {"M-x", "last key: Alt+Char(x)"},
      {"BTab", "last key: Shift+BackTab"},
      {"PageDown", "last key: PageDown"},
      {"Escape", "last key: Esc"},
  };
  for (const auto& p : presses) {
    // Each key is waited for before the next is sent, so a later key cannot overwrite the line
    // before it is checked.
    ASSERT_TRUE(tmux("send-keys -t probe " + p.keys).first);
    EXPECT_TRUE(wait_for_text(p.shown)) << p.keys << "\n" << screen();
  }

  ASSERT_TRUE(tmux("resize-window -t probe -x 100 -y 30").first);
  ASSERT_TRUE(wait_for_text("size 100x30")) << screen();
  // The probe counts every non-key event as a resize, so one resize must give exactly 1.
  EXPECT_TRUE(wait_for_text("resizes: 1")) << screen();
  std::string resized = screen();
  std::istringstream lines(resized);
  std::string top;
  // The first captured row is the block's top border.
  std::getline(lines, top);
  // The border reaches the new right edge: 100 cells, the corner last.
  EXPECT_EQ(top.substr(top.size() - std::string("┐").size()), "┐") << top;
  EXPECT_NE(resized.find("└"), std::string::npos);

  // q breaks the probe's loop, so it restores the terminal itself and exits with 0.
  ASSERT_TRUE(tmux("send-keys -t probe q").first);
  ASSERT_TRUE(wait_for_exit()) << screen();
  EXPECT_EQ(rc(), "rc=0");
  expect_terminal_as_found(false);
}

// Parameterised by the signal number to send.
class TmuxProbeSignal : public TmuxProbe, public testing::WithParamInterface<int> {};

TEST_P(TmuxProbeSignal, RestoresTheTerminalWhenKilled) {
  ASSERT_TRUE(wait_for_text("size 80x24")) << screen();
  std::string pid_text = slurp(dir_ / "pid");
  ASSERT_FALSE(pid_text.empty());
  // The signal goes straight to the probe process, whose pid it wrote at start, not to the pane's
  // shell.
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(pid_text)), GetParam()), 0);
  ASSERT_TRUE(wait_for_exit()) << screen();
  // The signal still ends the process as it would have: status 128 + signal number.
  EXPECT_EQ(rc(), "rc=" + std::to_string(128 + GetParam()));
  expect_terminal_as_found(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxProbeSignal, testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                           // The suffixes name the two instances Term and Hup.
                           return info.param == SIGTERM ? std::string("Term") : std::string("Hup");
                         });

}  // namespace
