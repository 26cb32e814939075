// Tests of the child process runner, scoped environment variables and temporary folders.
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kel::testing {
namespace {

// `err_part` only has to occur in stderr, and an empty part matches any stderr.
struct RunCase {
  std::vector<std::string> argv;
  int status;
  std::string out, err_part;
};

// The cases cover an exit code with a NUL byte kept in stdout (three bytes), death by signal 9
// (137), a name not found in PATH, and a path that execve refuses, reported through the spawn
// pipe.
TEST(RunProcess, ReportsStatusAndBothStreams) {
  const std::vector<RunCase> cases = {
      {{"sh", "-c", "printf 'a\\0b'; echo oops >&2; exit 3"}, 3, std::string("a\0b", 3), "oops"},
      {{"sh", "-c", "kill -9 $$"}, 128 + 9, "", ""},
      {{"kel-no-such-program"}, -1, "", "not found"},
      {{"/dev/null"}, -1, "", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.front());
    ProcessResult r = run_process(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

// Several megabytes on each stream exceed the pipe buffers, so a runner that read one stream to
// its end before the other would deadlock with the child.
TEST(RunProcess, DrainsLargeOutputOnBothStreams) {
  ProcessResult r =
      run_process({"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
}

// With the parent's variable removed, "true" can only come from the runner, overriding the
// caller's "false"; the value with a space and '=' must arrive unchanged.
TEST(RunProcess, AddsEnvironmentAndAlwaysDisablesMetadataLookups) {
  ScopedEnv parent("AWS_EC2_METADATA_DISABLED", std::nullopt);
  ScopedEnv inherited("KEL_TEST_INHERITED", "from parent");
  ProcessResult r = run_process(
      {"sh", "-c",
       "printf '%s|%s|%s' \"$KEL_X\" \"$KEL_TEST_INHERITED\" \"$AWS_EC2_METADATA_DISABLED\""},
      {{"KEL_X", "a b=c"}, {"AWS_EC2_METADATA_DISABLED", "false"}});
  EXPECT_EQ(r.out, "a b=c|from parent|true");
}

// The gateway's watchdog relies on children not inheriting its socket.
TEST(RunProcess, ChildInheritsNoOtherDescriptor) {
  // The check on 3 ensures this descriptor is not one of the standard streams, which the child is
  // meant to keep.
  int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  ProcessResult r = run_process({"sh", "-c", "test -e /proc/$$/fd/" + std::to_string(fd)});
  close(fd);
  // `test -e` exits with 1 when the shell's /proc/$$/fd lacks the number, meaning the descriptor
  // was not inherited.
  EXPECT_EQ(r.status, 1);
}

// The inner scope removes a variable that an outer scope set, checking that restores unwind in
// reverse order.
TEST(ScopedEnv, RestoresSetAndUnsetVariables) {
  setenv("KEL_TEST_A", "old", 1);
  unsetenv("KEL_TEST_B");
  {
    ScopedEnv a("KEL_TEST_A", "new");
    ScopedEnv b("KEL_TEST_B", "born");
    EXPECT_STREQ(std::getenv("KEL_TEST_A"), "new");
    EXPECT_STREQ(std::getenv("KEL_TEST_B"), "born");
    {
      ScopedEnv gone("KEL_TEST_A", std::nullopt);
      EXPECT_EQ(std::getenv("KEL_TEST_A"), nullptr);
    }
    EXPECT_STREQ(std::getenv("KEL_TEST_A"), "new");
  }
  EXPECT_STREQ(std::getenv("KEL_TEST_A"), "old");
  EXPECT_EQ(std::getenv("KEL_TEST_B"), nullptr);
  unsetenv("KEL_TEST_A");
}

// Two folders made at once must differ, and nested contents must not keep remove_all from deleting
// the folder.
TEST(TempDir, IsFreshAndRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    TempDir a, b;
    kept = a.path();
    EXPECT_NE(a.path(), b.path());
    ASSERT_TRUE(std::filesystem::is_directory(a.path()));
    EXPECT_TRUE(std::filesystem::is_empty(a.path()));
    std::filesystem::create_directories(a.path() / "sub" / "deeper");
    std::ofstream(a.path() / "sub" / "deeper" / "file") << "x";
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace kel::testing
