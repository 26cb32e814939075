/*
 * Checks the UTF-8 helpers: validity, lossy repair, code point counting and offsets, and full
 * lowercase mapping.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace kel::text {
namespace {

TEST(Utf8Validity, Table) {
  const std::pair<std::string_view, bool> cases[] = {
      {"plain", true},
      {"Räder 日本 😀", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false},
      {"", true},
  };
  for (auto [in, ok] : cases) EXPECT_EQ(is_valid_utf8(in), ok) << testing::PrintToString(in);
}

TEST(Utf8Lossy, ReplacesEachBadSequence) {
  EXPECT_EQ(to_utf8_lossy("a\xff"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence yields one replacement, not one per byte.
  EXPECT_EQ(to_utf8_lossy("\xe2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("ok é"), "ok é");
}

TEST(CharCounts, CountCodePoints) {
  EXPECT_EQ(char_count("aé日😀"), 4u);
  EXPECT_EQ(byte_offset_of_char("aé日😀", 2), 3u);
  // An index past the end clamps to the string's byte length, 3 for "aé".
  EXPECT_EQ(byte_offset_of_char("aé", 9), 3u);
}

TEST(Lower, FullMapping) {
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("İ"), "i\xcc\x87");
  // Σ becomes final ς only at the end of a word after other letters; standing alone it becomes σ.
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower("Σ"), "σ");
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
  EXPECT_EQ(to_lower("A\xff"), "a\xff");
}

}  // namespace
}  // namespace kel::text
