#include "runtime/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <stdexcept>

namespace kel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Task, FinishedTestDoesNotWaitAndJoinGivesTheValue) {
  std::latch go(1);
  auto task = spawn([&](std::stop_token) {
    go.wait();
    return 42;
  });
  EXPECT_FALSE(task.is_finished());
  go.count_down();
  while (!task.is_finished()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(task.join(), 42);
}

// A wait with a deadline never takes the result: a task that cannot end yet leaves it at the
// deadline, and one that has ended still gives its value to join().
TEST(Task, WaitUntilEndsAtTheDeadlineOrAtTheEnd) {
  std::latch go(1);
  auto task = spawn([&](std::stop_token) {
    go.wait();
    return 7;
  });
  EXPECT_FALSE(task.wait_until(std::chrono::steady_clock::now() + 10ms));
  EXPECT_FALSE(task.wait_until(std::chrono::steady_clock::now() - 1s));
  go.count_down();
  EXPECT_TRUE(task.wait_until(std::chrono::steady_clock::now() + 600s));
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(task.join(), 7);
  EXPECT_TRUE(Task<int>().wait_until(std::chrono::steady_clock::now()));
}

TEST(Task, AbortReachesTheStopToken) {
  auto task = spawn([](std::stop_token st) {
    int spins = 0;
    while (!st.stop_requested()) {
      std::this_thread::sleep_for(1ms);
      ++spins;
    }
    return spins;
  });
  std::this_thread::sleep_for(5ms);
  task.abort();
  EXPECT_GE(task.join(), 0);
}

TEST(Task, ExceptionIsRethrownByJoin) {
  auto task = spawn([](std::stop_token) -> int { throw std::runtime_error("bad"); });
  EXPECT_THROW(task.join(), std::runtime_error);
}

TEST(Task, VoidTasksAndDestructionStopTheTask) {
  std::atomic<bool> stopped{false};
  {
    auto task = spawn([&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
      stopped = true;
    });
  }
  EXPECT_TRUE(stopped);
}

TEST(Task, MoveAssignmentStopsThePreviousTask) {
  std::atomic<bool> first_stopped{false};
  auto task = spawn([&](std::stop_token st) {
    while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
    first_stopped = true;
    return 1;
  });
  task = spawn([](std::stop_token) { return 2; });
  EXPECT_TRUE(first_stopped);
  EXPECT_EQ(task.join(), 2);
}

// Asked once for good, so in a process of its own: the program stop reaches a task under way,
// one started after it, and the calls made with its token.
TEST(TaskDeathTest, TheProgramStopReachesEveryTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::latch started(1);
        auto running = spawn([&](std::stop_token st) {
          started.count_down();
          // Bounded only so that a stop that never comes fails instead of hanging.
          const auto end = std::chrono::steady_clock::now() + 60s;
          while (!st.stop_requested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
          return st.stop_requested() ? 1 : 0;
        });
        started.wait();
        const std::stop_token call = program_stop_token();
        request_program_stop();
        auto later = spawn([](std::stop_token st) { return st.stop_requested() ? 2 : 0; });
        const bool all = running.join() == 1 && later.join() == 2 && call.stop_requested();
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program stop outlives the end of the process: the thread that acts on a termination signal
// may still ask it while exit() destroys what the program made, here after all of it.
TEST(TaskDeathTest, TheProgramStopCanBeAskedWhileTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the stop is first used, so it runs after every destructor exit()
        // runs for it.
        std::atexit([] {
          request_program_stop();
          std::_Exit(program_stop_token().stop_requested() ? 0 : 1);
        });
        (void)program_stop_token();
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kel::runtime
