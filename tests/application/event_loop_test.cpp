// The event loop itself over a terminal in memory and key bytes from a pipe or a pseudo
// terminal: the draw throttle against a clock the test steps, a resize redraw, function keys in
// the prompt and the preview, and an Esc followed by a key in one burst.
#include "application/event_loop.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "models/local.hpp"
#include "tests/support/process.hpp"
#include "tui/backend.hpp"

namespace kel::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Counts the frames the loop writes: every draw ends with one flush.
class CountingBackend final : public tui::Backend {
 public:
  explicit CountingBackend(int& flushes) : flushes_(flushes) {}
  Result<> write(std::string_view) override { return {}; }
  Result<> flush() override {
    ++flushes_;
    return {};
  }
  Result<tui::Size> size() override { return tui::Size{100, 30}; }

 private:
  int& flushes_;
};

// Each reading is `step` later than the one before; the first is the loop's start.
LoopClock stepping_clock(milliseconds step) {
  auto t = std::make_shared<Clock::time_point>(Clock::now());
  return [t, step] {
    Clock::time_point now = *t;
    *t += step;
    return now;
  };
}

constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kF3 = "\x1bOR";
constexpr std::string_view kF6 = "\x1b[17~";
constexpr std::string_view kF7 = "\x1b[18~";
constexpr std::string_view kF9 = "\x1b[20~";
constexpr std::string_view kF10 = "\x1b[21~";

class EventLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = tui::Terminal::create(std::make_unique<CountingBackend>(flushes_));
    ASSERT_TRUE(t);
    terminal_.emplace(std::move(*t));
    for (int i = 0; i < 12; ++i) {
      std::ofstream(dir_.path() / ("file" + std::to_string(10 + i) + ".txt")) << "text " << i;
    }
    state_.left_panel.location = location::Local{dir_.path()};
    state_.left_panel.list.set_entries(local_entries(*read_local_folder(dir_.path()), true));
  }

  // Runs the loop over `bytes`, all of them waiting before it starts, so that every pass
  // handles exactly one event. The input ends after them: a loop that never quits fails.
  Result<void> run(std::string_view bytes, LoopClock clock) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    auto input = tui::Input::open(fds[0]);
    EXPECT_TRUE(input);
    Result<void> r = run_event_loop(*terminal_, *input, state_, clock);
    ::close(fds[0]);
    return r;
  }

  int draws() const { return flushes_; }

  TempDir dir_;
  int flushes_ = 0;
  std::optional<tui::Terminal> terminal_;
  AppState state_;
};

std::string repeat(std::string_view bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

TEST_F(EventLoop, DrawsAtMostOncePerTickAndOnlyAfterAChange) {
  struct Case {
    std::string name;
    std::string bytes;
    milliseconds step;
    int draws;
    std::size_t selected;
  };
  const std::vector<Case> cases = {
      // Keys in the first 100 ms are applied before any frame; the quit comes before one too.
      {"a clock that stands still", repeat(kDown, 3) + "q", milliseconds(0), 0, 3},
      // Seven keys, one a pass, the clock 50 ms on each pass: a frame every second pass, 100 ms
      // being exactly enough, and the last pass, which quits, draws once more.
      {"a pass every 50 ms", repeat(kDown, 6) + "q", milliseconds(50), 4, 6},
      // A key that maps to nothing asks for no frame: the first frame, then the quit's.
      {"keys without action", "zzzq", milliseconds(200), 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flushes_ = 0;
    state_.should_quit = false;
    state_.left_panel.selected = 0;
    ASSERT_TRUE(run(c.bytes, stepping_clock(c.step)));
    EXPECT_TRUE(state_.should_quit);
    EXPECT_EQ(draws(), c.draws);
    EXPECT_EQ(state_.left_panel.selected, c.selected);
  }
}

TEST_F(EventLoop, AResizeAsksForAFrame) {
  // A pseudo terminal, so that the resize can read a size; the bytes wait on its master side.
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_col = 100;
  size.ws_row = 30;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  struct termios mode {};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
  auto input = tui::Input::open(slave);
  ASSERT_TRUE(input);

  size.ws_col = 120;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  // The poll takes the resize before the bytes that are ready beside it.
  ASSERT_EQ(::write(master, "q", 1), 1);
  Result<void> r = run_event_loop(*terminal_, *input, state_, stepping_clock(milliseconds(200)));
  ::close(slave);
  ::close(master);
  ASSERT_TRUE(r) << r.error().report();
  // The first frame, the resize's, the quit's: one more than for a key that maps to nothing.
  EXPECT_EQ(draws(), 3);
}

TEST_F(EventLoop, FunctionKeysReachTheHandlerInThePromptAndThePreview) {
  // F6 opens the rename prompt; F7 there is the handler's, which opens the folder prompt.
  state_.left_panel.selected = 1;
  ASSERT_TRUE(run(std::string(kF6) + std::string(kF7) + std::string(kF10), {}));
  EXPECT_EQ(state_.mode, AppMode::Input);
  EXPECT_EQ(state_.input.prompt, "Folder name:");
  EXPECT_TRUE(state_.should_quit);

  // F3 opens the text preview; F9 there switches the bar, and the preview stays.
  state_.should_quit = false;
  state_.leave_mode();
  ASSERT_TRUE(run(std::string(kF3) + std::string(kF9) + std::string(kF10), {}));
  EXPECT_EQ(state_.mode, AppMode::TextPreview);
  EXPECT_TRUE(state_.advanced_mode);
  EXPECT_TRUE(state_.should_quit);
}

TEST_F(EventLoop, AnEscFollowedByAKeyInOneBurstIsTwoKeys) {
  // Esc cancels the prompt, and the Down after it in the same read moves the selection.
  state_.left_panel.selected = 1;
  ASSERT_TRUE(run(std::string(kF6) + "\x1b" + std::string(kDown) + std::string(kF10), {}));
  EXPECT_EQ(state_.mode, AppMode::Normal);
  EXPECT_EQ(state_.left_panel.selected, 2u);
  EXPECT_TRUE(state_.should_quit);
}

}  // namespace
}  // namespace kel::testing
