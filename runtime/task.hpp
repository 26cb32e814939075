// Background tasks: a function run on its own thread with a stop token, a finished test that
// never waits, a wait with a deadline, abort, and the result taken once. Every task also stops
// when the program stop is asked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/program_stop.hpp"

namespace kel::runtime {

namespace detail {

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::atomic<bool> done{false};
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct TaskState<void> {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::atomic<bool> done{false};
  bool value = false;
  std::exception_ptr error;
};

}  // namespace detail

// What join() throws when the task was aborted before it produced a result.
struct TaskAborted : std::exception {
  const char* what() const noexcept override { return "task was aborted"; }
};

// A running task. Moving it moves the handle; destroying it asks the task to stop and waits
// for it, so no task outlives the data its owner lent it.
template <class T>
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      stop_and_wait();
      thread_ = std::move(other.thread_);
      stop_ = std::move(other.stop_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Task() { stop_and_wait(); }

  bool valid() const { return state_ != nullptr; }

  // True once the task's function has returned or thrown; never blocks.
  bool is_finished() const { return state_ && state_->done.load(std::memory_order_acquire); }

  // Waits until the task has finished or `deadline` has passed; true when it has finished (or
  // there is no task). Takes nothing from it, so join() still gives the result.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->done_cv.wait_until(
        lock, deadline, [this] { return state_->done.load(std::memory_order_acquire); });
  }

  // Asks the task to stop: its stop token reports it, and whatever checks the token ends early.
  void abort() {
    if (thread_.joinable()) stop_.request_stop();
  }

  std::stop_token stop_token() const { return stop_.get_token(); }

  // Waits for the end of the task and takes its result; rethrows what the task threw.
  T join() {
    auto state = std::move(state_);
    if (thread_.joinable()) thread_.join();
    if (!state) throw TaskAborted();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      if (!state->value) throw TaskAborted();
      return std::move(*state->value);
    }
  }

  template <class F>
  friend Task<std::invoke_result_t<F, std::stop_token>> spawn(F&& fn);

 private:
  void stop_and_wait() {
    if (thread_.joinable()) {
      stop_.request_stop();
      thread_.join();
    }
    state_.reset();
  }

  std::thread thread_;
  std::stop_source stop_{std::nostopstate};
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts fn(stop_token) on a thread of its own.
template <class F>
Task<std::invoke_result_t<F, std::stop_token>> spawn(F&& fn) {
  using T = std::invoke_result_t<F, std::stop_token>;
  Task<T> task;
  auto state = std::make_shared<detail::TaskState<T>>();
  task.state_ = state;
  task.stop_ = std::stop_source();
  task.thread_ = std::thread([state, stop = task.stop_, fn = std::forward<F>(fn)]() mutable {
    // Runs at once when the program stop was asked before the task started.
    std::stop_callback on_program_stop(program_stop_token(),
                                       [stop]() mutable { stop.request_stop(); });
    const std::stop_token st = stop.get_token();
    try {
      if constexpr (std::is_void_v<T>) {
        fn(st);
        state->value = true;
      } else {
        state->value.emplace(fn(st));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->done.store(true, std::memory_order_release);
    }
    state->done_cv.notify_all();
  });
  return task;
}

}  // namespace kel::runtime
