// Cell buffer writes: wide characters, combining marks, control characters made harmless,
// clipping, styles laid over cells, and the text helpers they rest on.
#include "tui/buffer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tui/unicode.hpp"

namespace kel::tui {
namespace {

Buffer make(uint16_t w, uint16_t h) {
  return Buffer(Rect{0, 0, w, h});
}

TEST(Buffer, WritesTextAndReportsTheColumnAfterIt) {
  Buffer b = make(8, 2);
  EXPECT_EQ(b.set_string(1, 0, "abc", Style{}), 4);
  EXPECT_EQ(b.rows(), (std::vector<std::string>{" abc    ", "        "}));
}

TEST(Buffer, WideCharactersTakeTwoCellsWithAContinuation) {
  Buffer b = make(6, 1);
  EXPECT_EQ(b.set_string(0, 0, "a中b", Style{}), 4);
  EXPECT_EQ(b.at(1, 0).symbol, "中");
  EXPECT_TRUE(b.at(2, 0).is_continuation());
  EXPECT_EQ(b.at(3, 0).symbol, "b");
  EXPECT_EQ(b.row_text(0), "a中b  ");
  EXPECT_EQ(b.set_string(0, 0, "📁 x", Style{}), 4);
  EXPECT_EQ(b.row_text(0), "📁 x  ");
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer b = make(6, 1);
  b.set_string(0, 0, "中文", Style{});
  b.set_string(1, 0, "x", Style{});  // the right half of 中
  EXPECT_EQ(b.row_text(0), " x文  ");
  b.set_string(2, 0, "y", Style{});  // the left half of 文
  EXPECT_EQ(b.row_text(0), " xy   ");
  for (uint16_t x = 0; x < 6; ++x) EXPECT_FALSE(b.at(x, 0).is_continuation()) << x;
}

TEST(Buffer, CombiningMarksJoinThePreviousCell) {
  Buffer b = make(4, 1);
  EXPECT_EQ(b.set_string(0, 0, "e\u0301x", Style{}), 2);
  EXPECT_EQ(b.at(0, 0).symbol, "e\u0301");
  EXPECT_EQ(b.at(1, 0).symbol, "x");
  // A mark with nothing before it in the write is dropped rather than given a cell.
  EXPECT_EQ(b.set_string(2, 0, "\u0301y", Style{}), 3);
  EXPECT_EQ(b.at(2, 0).symbol, "y");
}

TEST(Buffer, ControlCharactersBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"a\x1b[31mb", "a\uFFFD[31mb"},    // C0: ESC cannot start a sequence
      {"\t\r\n", "\uFFFD\uFFFD\uFFFD"},  // tabs and line ends too
      {"x\x7fy", "x\uFFFDy"},            // DEL
      {"\u009b31m", "\uFFFD31m"},        // C1 CSI, encoded as UTF-8
      {"\x9b"
       "31m",
       "\uFFFD31m"},                 // C1 CSI as a raw byte
      {"\xff\xfe", "\uFFFD\uFFFD"},  // invalid UTF-8
      {std::string("a\0b", 3), "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    Buffer b = make(10, 1);
    b.set_string(0, 0, c.text, Style{});
    std::string row = b.row_text(0);
    EXPECT_EQ(row.substr(0, c.row.size()), c.row) << testing::PrintToString(c.text);
    for (unsigned char byte : row) EXPECT_FALSE(byte < 0x20 || byte == 0x7f);
  }
}

// Each bidirectional embedding, override and isolate takes one cell of its own as U+FFFD, so
// nothing after it is reordered or drawn over; its neighbours in the code charts stay as they
// are. The width counted for the text agrees with the cells written.
TEST(Buffer, BidirectionalControlsBecomeReplacementCharacters) {
  struct Case {
    char32_t c;
    bool replaced;
  };
  std::vector<Case> cases = {{0x2029, false}, {0x202f, false}, {0x2065, false}, {0x206a, false}};
  for (char32_t c = 0x202a; c <= 0x202e; ++c) cases.push_back({c, true});
  for (char32_t c = 0x2066; c <= 0x2069; ++c) cases.push_back({c, true});
  for (const auto& c : cases) {
    std::string mark;
    append_utf8(mark, c.c);
    const std::string text = "ab" + mark + "cd";
    Buffer b = make(8, 1);
    const uint16_t end = b.set_string(0, 0, text, Style{});
    std::ostringstream name;
    name << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_bidi_control(c.c), c.replaced) << name.str();
    if (c.replaced) {
      EXPECT_EQ(b.row_text(0), "ab\uFFFDcd   ") << name.str();
      EXPECT_EQ(end, 5) << name.str();
      EXPECT_EQ(display_width(text), 5u) << name.str();
    } else {
      EXPECT_NE(b.row_text(0).find(mark), std::string::npos) << name.str();
      EXPECT_EQ(b.row_text(0).find("\uFFFD"), std::string::npos) << name.str();
      EXPECT_EQ(display_width(text), end) << name.str();
    }
  }
}

TEST(Buffer, ClipsAtTheRightEdgeAndAtMaxWidth) {
  Buffer b = make(5, 1);
  EXPECT_EQ(b.set_string(3, 0, "abcdef", Style{}), 5);
  EXPECT_EQ(b.row_text(0), "   ab");
  Buffer w = make(4, 1);
  // A wide character that would stick out is left out, the cell before the edge untouched.
  EXPECT_EQ(w.set_string(2, 0, "a中", Style{}), 3);
  EXPECT_EQ(w.row_text(0), "  a ");
  Buffer m = make(8, 1);
  EXPECT_EQ(m.set_string(0, 0, "abcdef", Style{}, 3), 3);
  EXPECT_EQ(m.row_text(0), "abc     ");
  Buffer out = make(4, 1);
  EXPECT_EQ(out.set_string(0, 5, "zzz", Style{}), 0);
  EXPECT_EQ(out.row_text(0), "    ");
}

TEST(Buffer, StylesStackAndAbsentColoursKeepTheCell) {
  Buffer b = make(4, 1);
  b.set_style(Rect{0, 0, 4, 1}, Style{.bg = Color::Black});
  b.set_string(0, 0, "ab", Style{.fg = Color::Yellow, .bold = true});
  b.set_line(2, 0,
             Line(std::vector<Span>{Span("c", Style{.fg = Color::Red})},
                  Style{.fg = Color::Cyan, .bold = true}));
  EXPECT_EQ(b.at(0, 0), (Cell{"a", Color::Yellow, Color::Black, true}));
  EXPECT_EQ(b.at(2, 0), (Cell{"c", Color::Red, Color::Black, true}));
  EXPECT_EQ(b.at(3, 0), (Cell{" ", Color::Reset, Color::Black, false}));
}

TEST(Buffer, ClearBlanksAnAreaAndMendsWideCharactersAcrossItsEdge) {
  Buffer b = make(6, 2);
  b.set_string(0, 0, "中文字", Style{.fg = Color::Red});
  b.set_string(0, 1, "abcdef", Style{.bg = Color::Blue});
  b.clear(Rect{1, 0, 2, 2});
  EXPECT_EQ(b.rows(), (std::vector<std::string>{"    字", "a  def"}));
  EXPECT_EQ(b.at(1, 1), Cell{});
  EXPECT_EQ(b.at(3, 1).bg, Color::Blue);
}

TEST(Unicode, WidthsAndTabExpansion) {
  EXPECT_EQ(display_width("abc"), 3u);
  EXPECT_EQ(display_width("中文"), 4u);
  EXPECT_EQ(display_width("e\u0301"), 1u);
  EXPECT_EQ(display_width("a\tb"), 3u);  // the tab is one replacement cell
  EXPECT_EQ(expand_tabs("a\tb"), "a       b");
  EXPECT_EQ(expand_tabs("abcd\tx", 4), "abcd    x");
  EXPECT_EQ(expand_tabs("中\tx\n\ty", 4), "中  x\n    y");
}

TEST(Unicode, DecodesAndReplacesInvalidSequences) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> scalars;
  };
  const std::vector<Case> cases = {
      {"aé中😀", {U'a', U'é', U'中', U'😀'}},
      {"\xc0\xaf", {kReplacement, kReplacement}},  // overlong
      {"\xf4\x90\x80\x80", {kReplacement, kReplacement, kReplacement, kReplacement}},
      {"\xe4\xb8", {kReplacement}},  // cut at the end
      {"\xe4"
       "a",
       {kReplacement, U'a'}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    for (size_t pos = 0; pos < c.bytes.size();) got.push_back(decode_utf8(c.bytes, pos));
    EXPECT_EQ(got, c.scalars) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace kel::tui
