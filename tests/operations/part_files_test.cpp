// The table of temporary files that a termination signal removes: a local copy names its
// "<destination>.kel-part" while it writes, and a name ends with its writer.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "operations/transfer_tasks.hpp"
#include "tests/support/process.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

TEST(PartFiles, ACopyNamesItsTemporaryFileWhileItWrites) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "source.bin") << std::string(100'000, 's');
  const fs::path destination = dir.path() / "copy.bin";
  const fs::path part = dir.path() / "copy.bin.kel-part";
  bool seen = false;
  auto copied = copy_regular_file(dir.path() / "source.bin", destination, [&](std::uint64_t) {
    seen = fs::exists(part);
    // What the termination handler runs, while the copy is under way.
    remove_registered_part_files();
  });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(copied);  // its file is gone, so the copy cannot be renamed into place
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(destination));
}

TEST(PartFiles, ANameEndsWithItsWriterAndAFullTableNamesNoMore) {
  testing::TempDir dir;
  const fs::path kept = dir.path() / "kept.kel-part";
  { PartFileRegistration ended(kept.string()); }
  std::ofstream(kept) << "x";

  // More writers than the table holds: the first ones are named, the rest are left alone.
  std::vector<std::unique_ptr<PartFileRegistration>> live;
  std::vector<fs::path> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(dir.path() / ("f" + std::to_string(i) + ".kel-part"));
    live.push_back(std::make_unique<PartFileRegistration>(paths.back().string()));
    std::ofstream(paths.back()) << "x";
  }
  remove_registered_part_files();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(paths.front()));
  EXPECT_TRUE(fs::exists(paths.back()));
}

}  // namespace
}  // namespace kel
