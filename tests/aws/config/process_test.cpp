// The real credential_process runner: output, exit status, and the limits it enforces.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "aws/config/services.hpp"

namespace kel::aws {
namespace {

using namespace std::chrono_literals;

Result<ProcessOutput> run(const std::string& command, std::chrono::milliseconds timeout = 10'000ms,
                          std::size_t max_output = 1 << 20) {
  ProcessCall call;
  call.command = command;
  call.timeout = timeout;
  call.max_output = max_output;
  return run_shell_command(call);
}

TEST(RunShellCommand, CapturesStdoutOnlyAndTheExitStatus) {
  auto r = run("printf 'out'; echo err >&2; read x; printf \"[$x]\"; exit 3");
  ASSERT_TRUE(r) << r.error().report();
  EXPECT_EQ(r->out, "out[]");  // stderr discarded, stdin empty
  EXPECT_EQ(r->exit_status, 3);
}

TEST(RunShellCommand, RunsThroughTheShell) {
  auto r = run("a=1; for i in 2 3; do a=$a$i; done; echo $a | tr 1 x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "x23\n");
  EXPECT_EQ(r->exit_status, 0);
}

TEST(RunShellCommand, KillsTheWholeGroupOnTimeout) {
  // The shell's child keeps stdout open; only killing the group ends the wait.
  auto r = run("sleep 30 & sleep 30", 200ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("did not finish within 0.2 seconds"), std::string::npos);
}

TEST(RunShellCommand, RefusesOutputBeyondTheLimit) {
  auto r = run("yes", 10'000ms, 4096);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("more than 4096 bytes"), std::string::npos);
}

TEST(RunShellCommand, ReportsASignal) {
  auto r = run("kill -9 $$");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("signal 9"), std::string::npos);
}

// What end_shell_commands leaves of a command that runs with a child of its own, and of one
// started after it: the first fails at once with its whole group gone, the second is killed
// as it starts. Empty when all is as it should be, else what went wrong.
std::string end_commands_running_and_later() {
  namespace fs = std::filesystem;
  std::string dir_pattern = (fs::temp_directory_path() / "kel-ending-XXXXXX").string();
  if (::mkdtemp(dir_pattern.data()) == nullptr) return "mkdtemp failed";
  const fs::path dir = dir_pattern;
  const fs::path child_pid = dir / "child";
  Result<ProcessOutput> running = ProcessOutput{};
  std::thread runner([&] {
    running = run("sleep 1000 & echo $! > '" + child_pid.string() + "'; wait", 60'000ms);
  });
  const auto ready = [&] { return fs::exists(child_pid) && fs::file_size(child_pid) > 0; };
  for (int i = 0; i < 60'000 && !ready(); ++i) std::this_thread::sleep_for(1ms);
  if (!ready()) {
    runner.detach();
    return "the command did not start";
  }
  pid_t child = 0;
  std::ifstream(child_pid) >> child;
  end_shell_commands();
  runner.join();
  fs::remove_all(dir);
  std::string wrong;
  if (running || running.error().message().find("signal 9") == std::string::npos) {
    wrong += "the running command did not fail by its kill\n";
  }
  // Killed, it is reaped by whoever inherited it; until then its state is Z.
  const auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  for (int i = 0; i < 60'000 && !gone(); ++i) std::this_thread::sleep_for(1ms);
  if (!gone()) wrong += "the command's child survived\n";
  Result<ProcessOutput> later = run("sleep 1000", 60'000ms);
  if (later || later.error().message().find("signal 9") == std::string::npos) {
    wrong += "a command started afterwards was not killed\n";
  }
  return wrong;
}

// Ending is for good in the process that does it, so it happens in a child process.
TEST(RunShellCommandDeathTest, EndingKillsTheGroupsRunningAndAnyStartedLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = end_commands_running_and_later();
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kel::aws
