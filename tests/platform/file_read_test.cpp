// The guarded whole-file read: every kind of thing that can stand at the path, the limit at
// its edge, and the null device.
#include "platform/file_read.hpp"

#include <gtest/gtest.h>

#include "tests/support/file_kinds.hpp"
#include "tests/support/process.hpp"

namespace kel::platform {
namespace {

namespace fs = std::filesystem;
using testing::FileKind;

// Each case builds one kind of thing at the same path; refusal_of gives the reason a refused kind
// must carry, with the limit written as size_limit_text writes 1000, or nothing for kinds that
// must be read.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsLimitAndNamesTheFileOtherwise) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "in.txt";
  constexpr std::uint64_t kLimit = 1000;
  const std::string named = "Cannot read test file '" + file.string() + "': ";
  for (const auto& c : testing::file_kind_cases()) {
    SCOPED_TRACE(c.name);
    testing::make_file_kind(file, c.kind, "text", kLimit);
    auto got = testing::read_without_hanging(
        file, [&] { return read_regular_file(file, {.max_bytes = kLimit, .kind = "test file"}); });
    // The same read for a caller that names the file itself: the bare reason.
    auto bare = testing::read_without_hanging(
        file, [&] { return read_regular_file_or_reason(file, {.max_bytes = kLimit}); });
    // Both reads must agree: either refused with the same reason, or read to the same result,
    // where a missing file is a success holding no content rather than an error.
    if (auto why = testing::refusal_of(c.kind, "1000 bytes")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), named + *why);
      ASSERT_FALSE(bare);
      EXPECT_EQ(bare.error().reason, *why);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_TRUE(bare);
      EXPECT_EQ(*bare, *got);
      EXPECT_EQ(*got,
                c.kind == FileKind::Missing ? std::nullopt : std::optional<std::string>("text"));
    }
  }
}

// A file of exactly max_bytes is accepted and one byte more is refused; spare_capacity reserves
// room beyond the content, here at least 1024 + 64 = 1088 bytes of capacity.
TEST(ReadRegularFile, TheLimitIsTheLastByteThatIsRead) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "edge";
  std::ofstream(file, std::ios::binary) << std::string(1024, 'x');
  auto at_limit = read_regular_file(file, {.max_bytes = 1024, .spare_capacity = 64});
  ASSERT_TRUE(at_limit && *at_limit);
  EXPECT_EQ((*at_limit)->size(), 1024u);
  EXPECT_GE((*at_limit)->capacity(), 1024u + 64u);
  auto over = read_regular_file(file, {.max_bytes = 1023});
  ASSERT_FALSE(over);
  // Without .kind the message names only the path.
  EXPECT_EQ(over.error().message(), "Cannot read '" + file.string() + "': larger than 1023 bytes");
}

// The flag turns the null device, here reached through a symlink, into an empty string; without it
// the same link is refused as not a regular file.
TEST(ReadRegularFile, NullDeviceIsEmptyOnlyWhenAskedFor) {
  testing::TempDir dir;
  const fs::path link = dir.path() / "config";
  fs::create_symlink("/dev/null", link);
  auto empty = read_regular_file(link, {.max_bytes = 16, .null_device_is_empty = true});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, std::optional<std::string>(""));
  auto refused = read_regular_file(link, {.max_bytes = 16});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cannot read '" + link.string() + "': not a regular file");
  // Other character devices stay refused.
  auto zero = read_regular_file("/dev/zero", {.max_bytes = 16, .null_device_is_empty = true});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "Cannot read '/dev/zero': not a regular file");
}

// Whole units are used only where the limit divides evenly: 65536 is 64 KiB, 1000 stays in bytes,
// and 1049600 is 1025 KiB because it is no whole number of MiB.
TEST(SizeLimitText, WholeUnitsWhereTheyFit) {
  EXPECT_EQ(size_limit_text(16u << 20), "16 MiB");
  EXPECT_EQ(size_limit_text(64u << 10), "64 KiB");
  EXPECT_EQ(size_limit_text(1000), "1000 bytes");
  EXPECT_EQ(size_limit_text((1u << 20) + 1024), "1025 KiB");
}

}  // namespace
}  // namespace kel::platform
