// Frame diffs: the exact output for small changes, and a replay of many random frame changes
// through a small terminal model that must end up showing the new frame.
#include "tui/diff.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tui/unicode.hpp"

namespace kel::tui {
namespace {

// A blank w by h buffer at the origin.
Buffer make(uint16_t w, uint16_t h) {
  return Buffer(Rect{0, 0, w, h});
}

// Collects what write_diff writes to turn a into b.
std::string diff(const Buffer& a, const Buffer& b) {
  std::string out;
  write_diff(a, b, out);
  return out;
}

// Identical buffers give no output. Cursor moves are 1-based as row;column, so the cell at x 3 and
// y 0 gives "\x1b[1;4H". Neighbouring changed cells share one move, and "\x1b[0m" follows only
// styled text.
TEST(Diff, WritesOnlyChangedCellsWithCursorMovesAndColours) {
  Buffer prev = make(10, 3);
  prev.set_string(0, 0, "hello", Style{});
  Buffer next = prev;
  EXPECT_EQ(diff(prev, next), "");

  next.set_string(3, 0, "p ", Style{});
  EXPECT_EQ(diff(prev, next), "\x1b[1;4Hp ");

  next = prev;
  next.set_string(1, 2, "X", Style{.fg = Color::Yellow, .bold = true});
  next.set_string(5, 2, "Y", Style{.bg = Color::rgb(1, 2, 3)});
  // Before Y, bold is turned off (22) and the foreground reset (39), because Y has neither, and
  // then the RGB background is set.
  EXPECT_EQ(diff(prev, next), "\x1b[3;2H\x1b[1;33mX\x1b[3;6H\x1b[22;39;48;2;1;2;3mY\x1b[0m");

  next = prev;
  next.set_string(0, 1, "ab", Style{.fg = Color::LightBlue, .bg = Color::DarkGray});
  EXPECT_EQ(diff(prev, next), "\x1b[2;1H\x1b[94;100mab\x1b[0m");
}

TEST(Diff, WideCharactersMoveTheCursorByTwo) {
  Buffer prev = make(6, 1);
  Buffer next = prev;
  next.set_string(0, 0, "中x", Style{});
  EXPECT_EQ(diff(prev, next), "\x1b[1;1H中x");
  // Replacing the wide character by a narrow one redraws the cell its right half covered.
  Buffer after = next;
  after.set_string(0, 0, "a", Style{});
  // The space redraws x 1, which held the continuation of 中.
  EXPECT_EQ(diff(next, after), "\x1b[1;1Ha ");
}

// With a different size, every cell of next is written as if the screen were blank, which here is
// two spaces.
TEST(Diff, ComparesAgainstNothingWhenTheAreasDiffer) {
  Buffer prev = make(3, 1);
  Buffer next = make(2, 1);
  EXPECT_EQ(diff(prev, next), "\x1b[1;1H  ");
}

// A terminal reduced to what the diff uses: cursor moves, SGR, and text that overwrites
// cells, a wide character erasing whatever wide character it lands on half of.
class Screen {
 public:
  Screen(uint16_t w, uint16_t h) : shown_(make(w, h)) {}
  const Buffer& shown() const { return shown_; }

  // Handles only CSI sequences ending in 'H' or 'm' and fails on any other escape. The text
  // between escapes is written one grapheme cluster at a time at the cursor, and the cursor then
  // advances by the cluster's width.
  void apply(std::string_view out) {
    size_t i = 0;
    while (i < out.size()) {
      if (out[i] == '\x1b') {
        ASSERT_EQ(out[i + 1], '[');
        size_t end = out.find_first_of("Hm", i + 2);
        ASSERT_NE(end, std::string_view::npos);
        std::string params(out.substr(i + 2, end - i - 2));
        if (out[end] == 'H') {
          unsigned row = 0, col = 0;
          // Turns the 1-based row;column into the 0-based cursor.
          ASSERT_EQ(std::sscanf(params.c_str(), "%u;%u", &row, &col), 2);
          y_ = static_cast<uint16_t>(row - 1);
          x_ = static_cast<uint16_t>(col - 1);
        } else {
          sgr(params);
        }
        i = end + 1;
        continue;
      }
      size_t start = i;
      while (i < out.size() && out[i] != '\x1b') ++i;
      GraphemeReader reader(out.substr(start, i - start));
      std::string_view cluster;
      unsigned width = 0;
      while (reader.next(cluster, width)) {
        // A cluster must fit from x_ to x_ + width - 1, so a wide character in the last column
        // fails the test.
        ASSERT_LT(x_ + width - 1, shown_.area().width) << "write past the edge";
        // set_string lays the symbol over the existing cell, blanking any wide character it cuts.
        // The colours are then replaced by the pen's below.
        Cell& cell = shown_.at(x_, y_);
        shown_.set_string(x_, y_, cluster, Style{});
        // Colours on a real terminal are replaced, not laid over.
        cell.fg = pen_.fg;
        cell.bg = pen_.bg;
        cell.bold = pen_.bold;
        // The right half of a wide character takes the same colours as its left half.
        if (width == 2) {
          Cell& right = shown_.at(x_ + 1, y_);
          right.fg = pen_.fg;
          right.bg = pen_.bg;
          right.bold = pen_.bold;
        }
        x_ = static_cast<uint16_t>(x_ + width);
      }
    }
  }

 private:
  // Splits the parameters on ';' into numbers and applies them in order. 38 and 48 are taken as
  // 2;r;g;b, so the four values after them are consumed; for example "22;39;48;2;1;2;3" sets bold
  // off, the default foreground and background RGB 1,2,3.
  void sgr(const std::string& params) {
    std::vector<unsigned> v;
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t semi = params.find(';', pos);
      if (semi == std::string::npos) semi = params.size();
      v.push_back(static_cast<unsigned>(std::stoul(params.substr(pos, semi - pos))));
      pos = semi + 1;
    }
    for (size_t k = 0; k < v.size(); ++k) {
      unsigned p = v[k];
      if (p == 0)
        pen_ = Cell{};
      else if (p == 1)
        pen_.bold = true;
      else if (p == 22)
        pen_.bold = false;
      else if (p == 38 || p == 48) {
        Color c = Color::rgb(static_cast<uint8_t>(v[k + 2]), static_cast<uint8_t>(v[k + 3]),
                             static_cast<uint8_t>(v[k + 4]));
        (p == 38 ? pen_.fg : pen_.bg) = c;
        k += 4;
      } else if (p == 39)
        pen_.fg = Color::Reset;
      else if (p == 49)
        pen_.bg = Color::Reset;
      else if ((p >= 40 && p < 50) || p >= 100)
        pen_.bg = named(p - 10);
      else
        pen_.fg = named(p);
    }
  }
  // Codes 30 to 37 index kLow and codes 90 to 97 index kHigh.
  static Color named(unsigned fg_code) {
    static const Color kLow[] = {Color::Black, Color::Red,     Color::Green, Color::Yellow,
                                 Color::Blue,  Color::Magenta, Color::Cyan,  Color::Gray};
    static const Color kHigh[] = {Color::DarkGray,    Color::LightRed,  Color::LightGreen,
                                  Color::LightYellow, Color::LightBlue, Color::LightMagenta,
                                  Color::LightCyan,   Color::White};
    return fg_code >= 90 ? kHigh[fg_code - 90] : kLow[fg_code - 30];
  }

  // The cells the modelled terminal shows.
  Buffer shown_;
  // The current SGR state, kept as a cell's colours and bold flag.
  Cell pen_;
  uint16_t x_ = 0, y_ = 0;
};

// The fixed seed makes any failure repeat. Each of 400 frames gets 1 to 6 random writes, and
// sometimes a full reset. The diff applied to the screen must reproduce next exactly.
TEST(Diff, ReplayingDiffsOfRandomFramesShowsEachFrame) {
  std::mt19937 rng(7);
  const std::vector<std::string> texts = {"a", "bc", "中", "文字", "é", " ", "xyz", "😀", "e\u0301"};
  const std::vector<Style> styles = {
      Style{}, Style{.fg = Color::Yellow, .bold = true}, Style{.bg = Color::Blue},
      Style{.fg = Color::rgb(10, 20, 30), .bg = Color::White}, Style{.fg = Color::Reset}};
  Screen screen(12, 4);
  Buffer prev = make(12, 4);
  for (int frame = 0; frame < 400; ++frame) {
    Buffer next = prev;
    int writes = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < writes; ++k) {
      next.set_string(static_cast<uint16_t>(rng() % 12), static_cast<uint16_t>(rng() % 4),
                      texts[rng() % texts.size()], styles[rng() % styles.size()]);
    }
    // About one frame in ten is blanked entirely.
    if (rng() % 10 == 0) next.reset();
    screen.apply(diff(prev, next));
    ASSERT_EQ(screen.shown().rows(), next.rows()) << "frame " << frame;
    for (uint16_t y = 0; y < 4; ++y) {
      for (uint16_t x = 0; x < 12; ++x) {
        // Continuation cells are skipped here; the row text compared above already covers what
        // they show.
        if (next.at(x, y).is_continuation()) continue;
        ASSERT_EQ(screen.shown().at(x, y), next.at(x, y))
            << "frame " << frame << " at " << x << "," << y;
      }
    }
    // next becomes the base of the next diff, matching what the screen now shows.
    prev = next;
  }
}

}  // namespace
}  // namespace kel::tui
