// Input over a pipe standing in for the terminal: keys split across writes, a lone Esc
// settled by the timeout, and a closed input reported as an error.
#include "tui/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kel::tui {
namespace {

using std::chrono::milliseconds;

// Fixture whose pipe stands in for the terminal: SetUp opens its read end as the Input, and send
// writes to the other end.
class PipeInput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    auto in = Input::open(fds_[0]);
    ASSERT_TRUE(in);
    input_.emplace(std::move(*in));
  }
  void TearDown() override {
    ::close(fds_[0]);
    // A test that closed the write end itself sets it to -1, so it is not closed twice here.
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  KeyEvent next_key() {
    // The long wait only bounds a stuck test; for a lone Esc the poll has to report ready once the
    // Esc timeout has passed.
    auto ready = input_->poll(milliseconds(5000));
    EXPECT_TRUE(ready && *ready);
    auto event = input_->read();
    EXPECT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<KeyEvent>(*event));
    return std::get<KeyEvent>(*event);
  }

  int fds_[2] = {-1, -1};
  std::optional<Input> input_;
};

TEST_F(PipeInput, DeliversKeysInOrder) {
  send("a\x1b[A\x1b[15~");
  EXPECT_EQ(next_key(), (KeyEvent{KeyCode::character('a'), {}}));
  EXPECT_EQ(next_key(), (KeyEvent{Key::Up, {}}));
  EXPECT_EQ(next_key(), (KeyEvent{KeyCode::function(5), {}}));
  // A zero timeout checks without blocking that the three keys used up every byte written.
  auto idle = input_->poll(milliseconds(0));
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
}

TEST_F(PipeInput, ALoneEscArrivesAfterTheTimeout) {
  send("\x1b");
  EXPECT_EQ(next_key(), (KeyEvent{Key::Esc, {}}));
  // Esc and x in one write are a single Alt+x, not two keys.
  send("\x1bx");
  EXPECT_EQ(next_key(), (KeyEvent{KeyCode::character('x'), {.alt = true}}));
}

TEST_F(PipeInput, AnEscBeforeASequenceInOneWriteIsTwoKeys) {
  send("\x1b\x1b[3~\x1b\x1bOPx");
  EXPECT_EQ(next_key(), (KeyEvent{Key::Esc, {}}));
  EXPECT_EQ(next_key(), (KeyEvent{Key::Delete, {}}));
  EXPECT_EQ(next_key(), (KeyEvent{Key::Esc, {}}));
  EXPECT_EQ(next_key(), (KeyEvent{KeyCode::function(1), {}}));
  EXPECT_EQ(next_key(), (KeyEvent{KeyCode::character('x'), {}}));
}

TEST_F(PipeInput, AClosedInputIsAnError) {
  ::close(fds_[1]);
  fds_[1] = -1;
  auto r = input_->poll(milliseconds(1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to read the terminal input");
}

}  // namespace
}  // namespace kel::tui
