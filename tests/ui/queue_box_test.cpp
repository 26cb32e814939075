// The transfer queue box: title forms, the window of five entries, description lines with
// their colours, and the progress bar.
#include <gtest/gtest.h>

#include "screen.hpp"
#include "ui/widgets.hpp"

namespace kel::ui {
namespace {

using testing::boxed;
using testing::render_with;
using testing::repeat;
using testing::top_border;
using tui::Color;

// Builds one queue entry. Every entry goes to "dst", and the defaults are a queued upload with no
// bytes.
QueuedOperation op(std::string source, OperationStatus status = op_status::Queued{},
                   OperationType type = OperationType::Upload, std::uint64_t total = 0,
                   std::uint64_t done = 0) {
  QueuedOperation o;
  o.operation_type = type;
  o.source = std::move(source);
  o.destination = "dst";
  o.status = std::move(status);
  o.total_bytes = total;
  o.transferred_bytes = done;
  return o;
}

// The screen is exactly as tall as queue_box_height gives for this many entries, and only the
// queue box is drawn, filling it.
testing::Screen draw_box(const AppState& app, std::uint16_t width) {
  std::uint16_t height = queue_box_height(app.file_operations.size());
  return render_with(width, height, [&](tui::Frame& f) { draw_file_operations(f, app, f.area()); });
}

// The title counts only running and queued entries, so completed and failed ones leave no trace in
// "(1 running, 2 queued)". The 'x' cancel hint appears only while an entry is running. The border
// is yellow, and turns cyan with [FOCUSED].
TEST(QueueBox, TitleForms) {
  AppState app;
  app.file_operations = {op("a", op_status::InProgress{}), op("b"), op("c"),
                         op("d", op_status::Completed{}), op("e", op_status::Failed{"boom"})};
  EXPECT_EQ(queue_box_title(app),
            "File Operations (1 running, 2 queued) - 'q' focus | '↑↓' scroll | 'x' cancel | 'd' "
            "delete | 'c' clear");
  auto s = draw_box(app, 120);
  EXPECT_ROW(s, 0, top_border(queue_box_title(app), 120));
  EXPECT_EQ(s.cell(0, 0).fg, Color::Yellow);

  // Cancelling the single running entry drops "running" and the cancel hint from the title.
  app.file_operations[0].status = op_status::Cancelled{};
  app.queue_focused = true;
  EXPECT_EQ(queue_box_title(app),
            "File Operations (2 queued) [FOCUSED] - 'q' focus | '↑↓' scroll | 'd' delete | 'c' "
            "clear");
  auto focused = draw_box(app, 120);
  ASSERT_TRUE(focused.contains("[FOCUSED]"));
  EXPECT_EQ(focused.cell(0, 0).fg, Color::Cyan);

  // A sixth entry makes the list longer than its window of five, so the unfocused title shows the
  // selection as a 1-based position. Selection 20 is clamped to 6/6.
  app.file_operations.push_back(op("f"));
  app.queue_focused = false;
  app.queue_selection = 0;
  EXPECT_EQ(queue_box_title(app),
            "File Operations (3 queued) [1/6] - 'q' focus | '↑↓' scroll | 'd' delete | 'c' clear");
  app.queue_selection = 20;
  EXPECT_EQ(queue_box_title(app),
            "File Operations (3 queued) [6/6] - 'q' focus | '↑↓' scroll | 'd' delete | 'c' clear");
}

// The sources of the entries drawn, top to bottom, and the row of the marker.
struct Drawn {
  std::vector<std::string> sources;
  int marker_row = -1;
};
// Each entry takes two rows, a description and then a progress bar, so descriptions sit on rows 1,
// 3, 5, 7 and 9 under the top border. The four bytes from "src" catch the name, and "?" marks a
// row without one.
Drawn drawn_entries(const testing::Screen& s, std::size_t shown) {
  Drawn d;
  for (std::size_t k = 0; k < shown; ++k) {
    auto y = static_cast<std::uint16_t>(1 + 2 * k);
    std::string row = s.row(y);
    auto at = row.find("src");
    d.sources.push_back(at == std::string::npos ? "?" : row.substr(at, 4));
    if (row.find("►") != std::string::npos) d.marker_row = y;
  }
  return d;
}

// Entries are drawn newest first, and the window of five keeps the selection in its middle row
// where it can. Selection 3 shows src5 to src1, and selection 5 shows src7 to src3, both marked on
// row 5. Selection 0 stops at the oldest five with the marker on the bottom row 9, and selection 7
// stops at the newest with it on row 1. Selection 20 acts as the last entry.
TEST(QueueBox, WindowOfFiveNewestFirst) {
  AppState app;
  for (int i = 0; i < 8; ++i) app.file_operations.push_back(op("src" + std::to_string(i)));
  struct Case {
    std::size_t selection;
    std::vector<std::string> sources;
    int marker_row;
  };
  const Case cases[] = {
      {0, {"src4", "src3", "src2", "src1", "src0"}, 9},
      {7, {"src7", "src6", "src5", "src4", "src3"}, 1},
      {5, {"src7", "src6", "src5", "src4", "src3"}, 5},
      {3, {"src5", "src4", "src3", "src2", "src1"}, 5},
      {20, {"src7", "src6", "src5", "src4", "src3"}, 1},
  };
  for (const auto& c : cases) {
    app.queue_selection = c.selection;
    auto s = draw_box(app, 80);
    ASSERT_TRUE(s.contains("src"));
    Drawn d = drawn_entries(s, 5);
    EXPECT_EQ(d.sources, c.sources) << c.selection;
    EXPECT_EQ(d.marker_row, c.marker_row) << c.selection;
  }

  // With exactly five entries all of them fit, and the title carries no position.
  app.file_operations.resize(5);
  app.queue_selection = 0;
  auto five = draw_box(app, 80);
  ASSERT_TRUE(five.contains("src0"));
  EXPECT_EQ(drawn_entries(five, 5).sources,
            (std::vector<std::string>{"src4", "src3", "src2", "src1", "src0"}));
  EXPECT_EQ(five.row(0).find("[1/5]"), std::string::npos);
}

// Each description is marker, status symbol, type symbol and name, then source → destination, then
// bytes done over total with a percent padded to three places. Sizes step by 1024: 500000 bytes
// are 488.28 KB and 2000000 are 1.91 MB, 25 %. The percent is not capped, so 300 of 100 bytes
// reads 300%, and a failure's message is left out.
TEST(QueueBox, DescriptionLinesAndColours) {
  AppState app;
  app.file_operations = {
      op("src0", op_status::Queued{}, OperationType::Upload),
      op("src1", op_status::InProgress{}, OperationType::Download, 2000000, 500000),
      op("src2", op_status::Completed{}, OperationType::Copy, 2048, 2048),
      op("src3", op_status::Cancelled{}, OperationType::S3Copy),
      op("src4", op_status::Failed{"not shown"}, OperationType::Rename, 100, 300),
  };
  app.queue_selection = 1;
  auto s = draw_box(app, 120);
  EXPECT_ROW(s, 1, boxed("  ✗ ✎ Rename │ src4 → dst │ 300 B / 100 B (300%)", 120));
  EXPECT_ROW(s, 3, boxed("  ⊗ ⇄ S3 Copy │ src3 → dst │ 0 B / 0 B (  0%)", 120));
  EXPECT_ROW(s, 5, boxed("  ✓ → Copy │ src2 → dst │ 2.00 KB / 2.00 KB (100%)", 120));
  EXPECT_ROW(s, 7, boxed("► ⟳ ↓ Download │ src1 → dst │ 488.28 KB / 1.91 MB ( 25%)", 120));
  EXPECT_ROW(s, 9, boxed("  ⏸ ↑ Upload │ src0 → dst │ 0 B / 0 B (  0%)", 120));
  EXPECT_EQ(s.row(1).find("not shown"), std::string::npos);

  // Column 3 holds the status symbol, coloured by status: red when failed, yellow when cancelled
  // or queued, green when completed. The selected row 7 is white on black in bold.
  const std::pair<std::uint16_t, tui::Style> styles[] = {
      {1, {.fg = Color::Red}},    {3, {.fg = Color::Yellow}},
      {5, {.fg = Color::Green}},  {7, {.fg = Color::White, .bg = Color::Black, .bold = true}},
      {9, {.fg = Color::Yellow}},
  };
  for (const auto& [y, style] : styles) {
    const tui::Cell& c = s.cell(3, y);
    EXPECT_EQ(c.fg, *style.fg) << y;
    EXPECT_EQ(c.bg, style.bg.value_or(Color::Reset)) << y;
    EXPECT_EQ(c.bold, style.bold) << y;
  }
  // The bar row under the first entry is cyan on black, not bold.
  EXPECT_TRUE(testing::has_style(s.cell(1, 2), Color::Cyan, Color::Black, false));
}

TEST(QueueBox, ProgressBar) {
  AppState app;
  app.file_operations = {
      op("src", op_status::InProgress{}, OperationType::Upload, 2000000, 500000)};
  // A quarter done, 500000 of 2000000 bytes, fills 10 of the 40 bar cells.
  auto s = draw_box(app, 42);  // rows of 40 cells
  EXPECT_ROW(s, 2, "│" + repeat("█", 10) + repeat("░", 30) + "│");

  // With no total the bar stays empty.
  app.file_operations[0].transferred_bytes = 0;
  app.file_operations[0].total_bytes = 0;
  auto empty = draw_box(app, 42);
  EXPECT_ROW(empty, 2, "│" + repeat("░", 40) + "│");

  // An empty file is all done once it is done, and not before.
  const std::pair<OperationStatus, std::uint16_t> empty_files[] = {{op_status::Queued{}, 0},
                                                                   {op_status::InProgress{}, 0},
                                                                   {op_status::Completed{}, 100},
                                                                   {op_status::Cancelled{}, 0},
                                                                   {op_status::Failed{"x"}, 0}};
  for (const auto& [status, percent] : empty_files) {
    // The variant index labels each case in a failure message.
    SCOPED_TRACE(status.index());
    app.file_operations[0].status = status;
    EXPECT_EQ(operation_percent(app.file_operations[0]), percent);
  }
  // A completed empty upload reads 100% and fills the whole 118-cell bar of a 120-wide box.
  app.file_operations[0].status = op_status::Completed{};
  auto done_empty = draw_box(app, 120);
  EXPECT_ROW(done_empty, 1, boxed("► ✓ ↑ Upload │ src → dst │ 0 B / 0 B (100%)", 120));
  EXPECT_ROW(done_empty, 2, "│" + repeat("█", 118) + "│");
  // Back to running, so the next case is decided by its bytes alone.
  app.file_operations[0].status = op_status::InProgress{};

  app.file_operations[0].total_bytes = 1;
  // 1000000 of 1 byte is far more percent than std::uint16_t holds, so the value stops at its
  // largest, 65535. The bar never draws more cells than its width.
  app.file_operations[0].transferred_bytes = 1000000;  // far beyond its total
  auto over = draw_box(app, 42);
  EXPECT_ROW(over, 2, "│" + repeat("█", 40) + "│");
  EXPECT_EQ(operation_percent(app.file_operations[0]), 65535);
  EXPECT_EQ(progress_bar(65535, 40), repeat("█", 40));
  // Filling rounds down: 99 % of 10 cells is 9.9, drawn as 9.
  EXPECT_EQ(progress_bar(99, 10), repeat("█", 9) + "░");
}

// Each long path keeps its first six and last five bytes around "...", 14 bytes in all, and the
// rest of the description is drawn in full.
TEST(QueueBox, LongPathsAreShortenedInTheMiddle) {
  AppState app;
  QueuedOperation o = op("/very/long/source/path/of/the/file.bin");
  o.destination = "s3-key/that/is/also/long/enough.bin";
  app.file_operations = {o};
  auto s = draw_box(app, 80);  // 78-cell rows: paths of at most 15 bytes
  EXPECT_ROW(
      s, 1,
      boxed("► ⏸ ↑ Upload │ /very/...e.bin → s3-key...h.bin │ 0 B / 0 B (  0%)", 80));
}

}  // namespace
}  // namespace kel::ui
