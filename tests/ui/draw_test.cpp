// The choice of screen by mode and the message boxes drawn over it.
#include "ui/draw.hpp"

#include <gtest/gtest.h>

#include "screen.hpp"

namespace kel::ui {
namespace {

using testing::bottom_border;
using testing::boxed;
using testing::pad;
using testing::render;
using testing::top_border;
using tui::Color;

// A row of the empty main screen with a 48-cell box over the middle of both panels.
std::string at16(std::string box) {
  // Widths add up as 1 border, 15 blanks, the 48-cell box, 15 blanks and 1 border, 80 in all, so
  // the box starts at column 16, the same spot centered_rect(60, 20) gives on an 80x24 area.
  return "│" + std::string(15, ' ') + box + std::string(15, ' ') + "│";
}

TEST(MessageBoxes, EachKindWithItsTitleAndColour) {
  struct Case {
    // The member pointer lets one loop fill a different message field on a fresh AppState for each
    // kind.
    std::string AppState::*field;
    std::string title;
    Color colour;
  };
  const Case cases[] = {{&AppState::error_message, "⚠ Error", Color::Red},
                        {&AppState::success_message, "✓ Success", Color::Green},
                        {&AppState::info_message, "ℹ Info", Color::Cyan}};
  for (const auto& c : cases) {
    AppState app;
    app.*c.field = "Something happened";
    auto s = render(app, 80, 24);
    // The box covers rows 10 to 14 and columns 16 to 63; its fourth row, 13, is left unchecked.
    EXPECT_ROW(s, 10, at16(top_border(c.title, 48)));
    EXPECT_ROW(s, 11, at16(boxed("Something happened", 48)));
    EXPECT_ROW(s, 12, at16(boxed("", 48)));
    EXPECT_ROW(s, 14, at16(bottom_border(48)));
    // Only the message text takes the kind's colour and bold. The border at column 16 and the
    // title at column 17 of row 10 stay default on Black, and a blank inner cell such as (40, 12)
    // keeps the Black background.
    EXPECT_TRUE(testing::has_style(s.cell(17, 11), c.colour, Color::Black, true)) << c.title;
    EXPECT_TRUE(testing::has_style(s.cell(16, 10), Color::Reset, Color::Black, false));
    EXPECT_TRUE(testing::has_style(s.cell(17, 10), Color::Reset, Color::Black, false));
    EXPECT_TRUE(testing::has_style(s.cell(40, 12), Color::Reset, Color::Black, false));
    // Around the box the main screen is still there.
    EXPECT_EQ(s.row(23).substr(0, 6), "01Help");
  }
}

TEST(MessageBoxes, LaterBoxCoversEarlierAndTextIsCutNotWrapped) {
  AppState app;
  // With both set, the success box wins and hides the error box whole, so not even its tail "boom"
  // is left on screen.
  app.error_message = "Transfer failed: boom";
  app.success_message = "Uploaded: a.txt";
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 10, at16(top_border("✓ Success", 48)));
  EXPECT_ROW(s, 11, at16(boxed("Uploaded: a.txt", 48)));
  EXPECT_FALSE(s.contains("boom"));
  EXPECT_EQ(s.cell(17, 11).fg, Color::Green);

  AppState lines;
  // Each newline starts a new box row. The second line is cut to 46 characters, the box width less
  // its two borders: "second line " takes 12, so 34 of the 60 z remain, and no third text row is
  // used.
  lines.error_message = "first line\nsecond line " + std::string(60, 'z');
  auto t = render(lines, 80, 24);
  EXPECT_ROW(t, 11, at16(boxed("first line", 48)));
  EXPECT_ROW(t, 12, at16(boxed("second line " + std::string(34, 'z'), 48)));
  EXPECT_ROW(t, 13, at16(boxed("", 48)));
}

TEST(MessageBoxes, ControlCharactersNeverReachTheScreen) {
  AppState app;
  // The escape and bell bytes each become one U+FFFD, and the printable text between them is kept.
  app.error_message = "bad\x1b[2Jname\x07";
  auto s = render(app, 80, 24);
  EXPECT_ROW(s, 11, at16(boxed("bad\uFFFD[2Jname\uFFFD", 48)));
}

TEST(DrawScreen, OneScreenPerModeAndNoCursorOutsideFormsAndPrompt) {
  struct Case {
    AppMode mode;
    const char* marker;  // text only that screen shows
    bool cursor;
  };
  const Case cases[] = {
      {AppMode::Normal, "01Help", false},
      {AppMode::BucketForm, "Bucket Configuration for Profile: ", true},
      {AppMode::ProfileForm, "Profile Configuration: ", true},
      {AppMode::SortDialog, "Sort Options", false},
      {AppMode::DeleteDialog, "Delete Confirmation", false},
      {AppMode::ImagePreview, " Image Preview ", false},
      {AppMode::Input, "Name:", true},
      {AppMode::Help, "Navigation:", false},
  };
  for (const auto& c : cases) {
    AppState app;
    app.mode = c.mode;
    // The prompt is set in every case so that Input has its marker. Only Normal may show the
    // function-key bar.
    app.input.prompt = "Name:";
    auto s = render(app, 120, 40);
    EXPECT_TRUE(s.contains(c.marker)) << static_cast<int>(c.mode);
    // A cursor position is reported only for the two forms and the Input prompt.
    EXPECT_EQ(s.cursor.has_value(), c.cursor) << static_cast<int>(c.mode);
    if (c.mode != AppMode::Normal) {
      EXPECT_FALSE(s.contains("01Help"));
    }
  }

  // Without an open text preview its mode draws nothing at all.
  AppState empty;
  // TextPreview with text_preview left unset renders an all-blank screen.
  empty.mode = AppMode::TextPreview;
  auto blank = render(empty, 80, 24);
  for (std::uint16_t y = 0; y < 24; ++y) EXPECT_EQ(blank.row(y), std::string(80, ' '));
}

TEST(DrawScreen, TinyTerminalsShowWhatFits) {
  // Modes are walked as integers from 0 to Help, so every enum value in that range gets drawn.
  for (int mode = 0; mode <= static_cast<int>(AppMode::Help); ++mode) {
    AppState app;
    app.mode = static_cast<AppMode>(mode);
    app.error_message = "error";
    app.file_operations.resize(7);
    // A focus of 9 with four role ARNs, a seven-entry queue and filled text give each screen more
    // content than the tiny areas can hold.
    app.bucket_form.role_arns = {"a", "b", "c", "d"};
    app.bucket_form.focus = 9;
    app.input.text = "text";
    app.input.cursor = 4;
    app.text_preview = TextPreview{};
    app.text_preview->text = "some text\n";
    // The sizes include 0x0. Each render must finish and keep the buffer exactly at the requested
    // area.
    for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {1, 1}, {3, 2}, {12, 5}}) {
      auto s = render(app, w, h);
      EXPECT_EQ(s.buffer.area(), (tui::Rect{0, 0, w, h}));
    }
  }
}

}  // namespace
}  // namespace kel::ui
