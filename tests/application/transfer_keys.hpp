// What the tests of keys pressed while transfers run share: the terminal's input as a pipe that
// a thread of the test types into while the real event loop reads it, and a transfer's commit
// held at one of its points until the test has pressed its keys.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "operations/commit_observer.hpp"
#include "tui/input.hpp"

namespace kel::testing {

// The terminal's input as a pipe that a test writes key bytes into.
class TypedKeys {
 public:
  TypedKeys() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    auto opened = tui::Input::open(fds_[0]);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) input_.emplace(std::move(*opened));
  }
  ~TypedKeys() {
    ::close(fds_[1]);
    ::close(fds_[0]);
  }
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  tui::Input& input() { return *input_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
      if (n <= 0) {
        ADD_FAILURE() << "write to the key pipe failed";
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::optional<tui::Input> input_;
};

// Holds the first commit that reaches `at` there until release(): its task waits at that point
// (every byte of a temporary file flushed, just past its rename, or every part of a multipart
// upload answered) for as long as the test needs. Made before the state whose transfers it
// holds, so that it outlives their tasks.
class CommitHold {
 public:
  explicit CommitHold(CommitPoint at) {
    set_commit_observer([this, at](CommitPoint point, std::stop_token) {
      if (point != at) return;
      std::unique_lock lock(mutex_);
      if (reached_) return;
      reached_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kLimit, [this] { return released_; });
    });
  }
  ~CommitHold() {
    release();
    set_commit_observer(nullptr);
  }
  CommitHold(const CommitHold&) = delete;
  CommitHold& operator=(const CommitHold&) = delete;

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [this] { return reached_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  static constexpr auto kLimit = std::chrono::seconds(120);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

}  // namespace kel::testing
