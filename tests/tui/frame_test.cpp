// The Terminal object over a memory backend: first frame drawn whole, later frames only as
// changes, cursor placement and hiding, a resize redrawn whole, the cursor shown on release.
#include "tui/frame.hpp"

#include <gtest/gtest.h>

#include "tui/widgets.hpp"

namespace kel::tui {
namespace {

// The terminal owns the 6 by 2 memory backend, and the raw pointer keeps access to its output. The
// optional is filled from create's result.
struct Fixture {
  Fixture() {
    auto owned = std::make_unique<MemoryBackend>(Size{6, 2});
    backend = owned.get();
    auto made = Terminal::create(std::move(owned));
    EXPECT_TRUE(made.has_value());
    terminal.emplace(std::move(*made));
  }
  // Returns the output since the last call and empties it, so each check sees one draw only.
  std::string take() { return std::exchange(backend->output, std::string()); }

  MemoryBackend* backend;
  std::optional<Terminal> terminal;
};

void hello(Frame& f) {
  f.render(Paragraph{.lines = {"hi"}}, f.area());
}

// The first draw resets SGR, homes the cursor, clears and writes "hi", then hides the cursor since
// none was set. A repeated draw writes only the hide. Changing "hi" to "ho" writes just "o" at
// column 2 and then moves the cursor to (3,1), which is "2;4H", and shows it.
TEST(Terminal, DrawsTheFirstFrameWholeAndThenOnlyChanges) {
  Fixture t;
  ASSERT_TRUE(t.terminal->draw(hello));
  EXPECT_EQ(t.take(), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Hhi\x1b[?25l");
  EXPECT_TRUE(t.terminal->cursor_hidden());
  ASSERT_TRUE(t.terminal->draw(hello));
  EXPECT_EQ(t.take(), "\x1b[?25l");
  ASSERT_TRUE(t.terminal->draw([](Frame& f) {
    f.render(Paragraph{.lines = {"ho"}}, f.area());
    f.set_cursor(3, 1);
  }));
  EXPECT_EQ(t.take(), "\x1b[1;2Ho\x1b[2;4H\x1b[?25h");
  EXPECT_FALSE(t.terminal->cursor_hidden());
}

TEST(Terminal, ResizeAndClearRedrawTheWholeFrame) {
  Fixture t;
  ASSERT_TRUE(t.terminal->draw(hello));
  t.take();
  // After the resize the frame is 4 by 3 and is redrawn whole. clear() writes only the clearing
  // sequence, and the next draw writes the text against a blank screen without clearing again.
  t.backend->set_size(Size{4, 3});
  Rect seen;
  ASSERT_TRUE(t.terminal->draw([&](Frame& f) {
    seen = f.area();
    hello(f);
  }));
  EXPECT_EQ(seen, (Rect{0, 0, 4, 3}));
  EXPECT_EQ(t.take(), "\x1b[0m\x1b[H\x1b[2J\x1b[1;1Hhi\x1b[?25l");
  ASSERT_TRUE(t.terminal->clear());
  EXPECT_EQ(t.take(), "\x1b[0m\x1b[H\x1b[2J");
  ASSERT_TRUE(t.terminal->draw(hello));
  EXPECT_EQ(t.take(), "\x1b[1;1Hhi\x1b[?25l");
}

// Writes into a string that outlives the terminal, to see what its release writes.
class Recording final : public Backend {
 public:
  // Keeps a reference to the sink, which must outlive the backend. The size is always 4 by 1.
  explicit Recording(std::string& sink) : sink_(sink) {}
  Result<> write(std::string_view bytes) override {
    sink_ += bytes;
    return {};
  }
  Result<> flush() override { return {}; }
  Result<Size> size() override { return Size{4, 1}; }

 private:
  std::string& sink_;
};

// Releasing a terminal whose last frame hid the cursor shows it again. After a frame that set a
// cursor, release writes nothing. After a move, only the new owner writes the show.
TEST(Terminal, ReleasingItShowsACursorTheLastFrameHid) {
  std::string sink;
  {
    auto t = Terminal::create(std::make_unique<Recording>(sink));
    ASSERT_TRUE(t && t->draw(hello));
    sink.clear();
  }
  EXPECT_EQ(sink, "\x1b[?25h");

  sink.clear();
  {
    auto t = Terminal::create(std::make_unique<Recording>(sink));
    ASSERT_TRUE(t && t->draw([](Frame& f) { f.set_cursor(0, 0); }));
    sink.clear();
  }
  EXPECT_EQ(sink, "");

  sink.clear();
  {
    auto t = Terminal::create(std::make_unique<Recording>(sink));
    ASSERT_TRUE(t && t->draw(hello));
    Terminal moved = std::move(*t);  // only the new owner shows the cursor
    sink.clear();
  }
  EXPECT_EQ(sink, "\x1b[?25h");
}

// A failing size read makes create fail, with its own message and the backend's message as the
// cause.
TEST(Terminal, CreationFailsWhenTheSizeCannotBeRead) {
  class NoSize final : public Backend {
    Result<> write(std::string_view) override { return {}; }
    Result<> flush() override { return {}; }
    Result<Size> size() override { return fail("no tty"); }
  };
  auto t = Terminal::create(std::make_unique<NoSize>());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "Failed to create the terminal");
  EXPECT_EQ(t.error().causes(), std::vector<std::string>{"no tty"});
}

}  // namespace
}  // namespace kel::tui
