// Driving the event loop through a pipe.
#include "tests/application/loop_driver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "application/event_loop.hpp"
#include "tui/backend.hpp"
#include "tui/input.hpp"
#include "ui/draw.hpp"

namespace kel::testing {

LoopDriver::LoopDriver() {
  auto t = tui::Terminal::create(std::make_unique<tui::MemoryBackend>(tui::Size{160, 40}));
  if (!t) {
    ADD_FAILURE() << t.error().message();
    return;
  }
  terminal_.emplace(std::move(*t));
}

void LoopDriver::press(AppState& app, const std::string& bytes) {
  ASSERT_TRUE(terminal_);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string all = bytes + keys::F10;
  // Small enough for the pipe's buffer, so the write never waits for the reader.
  ASSERT_EQ(::write(fds[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
  auto input = tui::Input::open(fds[0]);
  ASSERT_TRUE(input) << input.error().message();
  // The runner starts an entry only while none is current: a current index past the queue holds
  // back what the keys queue, so that their messages can be read before any transfer ends.
  const bool hold = !app.current_operation && !app.running_transfer;
  if (hold) app.current_operation = std::numeric_limits<std::size_t>::max();
  auto ended = run_event_loop(*terminal_, *input, app);
  if (hold) app.current_operation.reset();
  ::close(fds[1]);
  ::close(fds[0]);
  ASSERT_TRUE(ended) << ended.error().message();
  app.should_quit = false;
}

void LoopDriver::run_queue(AppState& app) {
  auto is_queued = [](const QueuedOperation& op) {
    return std::holds_alternative<op_status::Queued>(op.status);
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < give_up) {
    auto r = app.check_transfer_completion(
        *terminal_, [](tui::Frame& frame, AppState& state) { ui::draw_screen(frame, state); });
    ASSERT_TRUE(r) << r.error().message();
    app.collect_stopped_transfers();
    if (!app.running_transfer && !app.current_operation && app.stopping_transfers.empty() &&
        std::ranges::none_of(app.file_operations, is_queued)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the queue did not settle";
}

}  // namespace kel::testing
