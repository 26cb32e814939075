// The real credential_process runner: output, exit status, and the limits it enforces.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kel::aws
