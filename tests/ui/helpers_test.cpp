// format_size, truncate_text, truncate_middle, local time formatting and the popup rectangle.
#include "ui/helpers.hpp"

#include <gtest/gtest.h>

#include "screen.hpp"

namespace kel::ui {
namespace {

TEST(FormatSize, StepsOf1024WithTwoDecimals) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // GB is the largest unit: 2^40 bytes shows 1024.00 GB, and UINT64_MAX divides to 2^34 =
  // 17179869184 GB. A value just below a step, such as 1048575, rounds up to 1024.00 of the
  // smaller unit.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {std::uint64_t{1} << 40, "1024.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(TruncateText, CountsCharactersNotBytes) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* out;
  };
  // Width counts characters. At width 5, two characters plus "..." remain. Below width 3 only
  // "..." is left. Four two-byte letters fit width 4 though they take 8 bytes. An empty text stays
  // empty even at width 0.
  const Case cases[] = {
      {"abcdef", 6, "abcdef"}, {"abcdef", 5, "ab..."}, {"abcdef", 2, "..."}, {"abcdef", 0, "..."},
      {"äöüß", 3, "..."},      {"äöüßé", 4, "ä..."},   {"äöüß", 4, "äöüß"},  {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.text, c.width), c.out) << c.text;
}

TEST(TruncateMiddle, KeepsHeadAndTailWithoutSplittingCharacters) {
  const std::string path = "abcdefghijklmnopqrstuvwxyz0123";  // 30 bytes
  // A limit of 15 keeps 6 bytes of head and 5 of tail around "...", 14 bytes in all.
  EXPECT_EQ(truncate_middle(path, 15), "abcdef...z0123");
  EXPECT_EQ(truncate_middle(path, 30), path);
  EXPECT_EQ(truncate_middle("short", 15), "short");
  // Head of 6 bytes would end inside "é" (bytes 5-6): the character is dropped.
  EXPECT_EQ(truncate_middle("abcdeéfghijklmnopqrstuvwxyz", 15), "abcde...vwxyz");
  // Tail of 5 bytes would start inside "é": it moves on to the next character.
  EXPECT_EQ(truncate_middle("abcdefghijklmnopqrstuéwxyz", 15), "abcdef...wxyz");
  // With two-byte letters neither end may split a character, so for every limit from 15 to 29 the
  // byte size stays within the limit.
  for (std::size_t limit = 15; limit < 30; ++limit) {
    EXPECT_LE(truncate_middle("ääääääääääääääääääääääää", limit).size(), limit);
  }
}

TEST(FormatLocalTime, UsesTheLocalZone) {
  testing::use_utc();
  EXPECT_EQ(format_local_time(UtcDateTime{1709647620, 0}), "2024-03-05 14:07");
  ::setenv("TZ", "UTC-2", 1);
  ::tzset();
  // Under POSIX rules "UTC-2" is two hours ahead of UTC, which moves 14:07 to 16:07. use_utc
  // afterwards keeps the zone from leaking into later tests.
  EXPECT_EQ(format_local_time(UtcDateTime{1709647620, 0}), "2024-03-05 16:07");
  testing::use_utc();
}

TEST(CenteredRect, MiddleFifthAndMiddleSixtyPerCent) {
  tui::Rect r = centered_rect(60, 20, tui::Rect{0, 0, 80, 24});
  // 48 is 60 % of the 80 columns and leaves 16 on each side. The 5-row height sits at row 10.
  EXPECT_EQ(r, (tui::Rect{16, 10, 48, 5}));
  // At 100 % the result is the area itself, offset included.
  EXPECT_EQ(centered_rect(100, 100, tui::Rect{2, 3, 10, 10}), (tui::Rect{2, 3, 10, 10}));
}

TEST(Padding, CountsCharacters) {
  // pad_right counts "📁 ab" as 4 characters and adds two blanks. pad_left never cuts text already
  // longer than the width.
  EXPECT_EQ(pad_right("📁 ab", 6), "📁 ab  ");
  EXPECT_EQ(pad_left("<DIR>", 10), "     <DIR>");
  EXPECT_EQ(pad_left("12345678901", 10), "12345678901");
}

}  // namespace
}  // namespace kel::ui
