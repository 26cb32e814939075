#include <gtest/gtest.h>

#include "tests/support/process.hpp"

namespace kel::testing {
namespace {

struct VersionCase {
  std::vector<std::string> args;
  bool is_flag;
};

TEST(VersionFlag, PrintsTheBuildLineAndTouchesNothing) {
  const VersionCase cases[] = {
      {{"--version"}, true},           {{"-v"}, true},           {{"--version", "more"}, true},
      {{"--Version"}, false},          {{"--version=1"}, false}, {{"version"}, false},
      {{"other", "--version"}, false},
  };
  for (const auto& c : cases) {
    TempDir home;
    std::vector<std::string> argv = {KEL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Without a terminal the interactive program cannot start; the flag needs none.
    ProcessResult r = run_process(argv, {{"HOME", home.path().string()},
                                         {"XDG_CONFIG_HOME", (home.path() / "xdg").string()}});
    if (c.is_flag) {
      EXPECT_EQ(r.status, 0) << c.args[0];
      EXPECT_EQ(r.out, "Build: 2026-01-08\n") << c.args[0];
      EXPECT_TRUE(r.err.empty()) << r.err;
      EXPECT_FALSE(std::filesystem::exists(home.path() / "xdg")) << "configuration created";
    } else {
      // The interactive program starts and, with no terminal to put into raw mode, ends
      // with its start-up report.
      EXPECT_TRUE(r.out.empty()) << c.args[0] << ": " << r.out;
      EXPECT_EQ(r.status, 1) << c.args[0];
      EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    }
  }
}

}  // namespace
}  // namespace kel::testing
