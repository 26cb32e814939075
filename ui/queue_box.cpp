// The transfer queue box of the main screen.
#include <algorithm>
#include <cmath>
#include <variant>

#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"
#include "ui/widgets.hpp"

namespace kel::ui {

namespace {

// The most entries the box shows at once; each takes a text row and a bar row.
constexpr std::size_t kShown = 5;

template <class T>
bool is(const OperationStatus& status) {
  return std::holds_alternative<T>(status);
}

}  // namespace

// Two rows per shown entry plus the top and bottom border: 3 entries give 8 rows, 9 entries give
// 12, and none give 2.
std::uint16_t queue_box_height(std::size_t entries) {
  return static_cast<std::uint16_t>(2 * std::min(entries, kShown) + 2);
}

std::string operation_label(OperationType type) {
  switch (type) {
    case OperationType::Upload:
      return "↑ Upload";
    case OperationType::Download:
      return "↓ Download";
    case OperationType::Copy:
      return "→ Copy";
    case OperationType::S3Copy:
      return "⇄ S3 Copy";
    case OperationType::Rename:
      return "✎ Rename";
  }
  // Reached only for a value outside the listed enumerators; the label is then empty.
  return {};
}

std::string status_icon(const OperationStatus& status) {
  // Indexed by the variant's alternative index, so the icon order follows the order of
  // OperationStatus's alternatives; status_color relies on the same order.
  static constexpr const char* kIcons[] = {"⏸", "⟳", "✓", "⊗", "✗"};
  return kIcons[status.index()];
}

tui::Color status_color(const OperationStatus& status) {
  static constexpr tui::Color kColors[] = {tui::Color::Yellow, tui::Color::Cyan, tui::Color::Green,
                                           tui::Color::Yellow, tui::Color::Red};
  return kColors[status.index()];
}

std::uint16_t operation_percent(const QueuedOperation& op) {
  // Nothing to move: a done entry has moved all of it.
  if (op.total_bytes == 0) return is<op_status::Completed>(op.status) ? 100 : 0;
  // For example, 512 of 2048 bytes gives 25. Clamping keeps the cast to uint16_t defined when
  // transferred bytes far exceed the total.
  double percent =
      static_cast<double>(op.transferred_bytes) / static_cast<double>(op.total_bytes) * 100.0;
  return static_cast<std::uint16_t>(std::clamp(percent, 0.0, 65535.0));
}

std::string operation_line(const QueuedOperation& op, bool selected, std::uint16_t width) {
  // Each path gets half the width beyond 51 cells, but at least 15. A width of 111 gives 30; a
  // width of 60 gives 4, which is raised to 15.
  const std::size_t path_width = std::max<std::size_t>(15, (width > 51 ? width - 51 : 0) / 2);
  std::string percent = std::to_string(operation_percent(op));
  // Right-aligns the number in three characters: "7" becomes "  7", and "100" is left as it is.
  if (percent.size() < 3) percent.insert(0, 3 - percent.size(), ' ');
  std::string line = selected ? "►" : " ";
  line += ' ';
  line += status_icon(op.status);
  line += ' ';
  line += operation_label(op.operation_type);
  line += " │ ";
  line += truncate_middle(op.source, path_width);
  line += " → ";
  line += truncate_middle(op.destination, path_width);
  line += " │ ";
  line += format_size(op.transferred_bytes);
  line += " / ";
  line += format_size(op.total_bytes);
  line += " (" + percent + "%)";
  return line;
}

std::string progress_bar(std::uint16_t percent, std::uint16_t width) {
  // For percent 50 and width 40, 20 cells are filled and 20 are empty. For 150, the 60 cells are
  // capped at 40, so empty never underflows.
  double cells = std::floor(static_cast<double>(percent) * width / 100.0);
  // A bar past 100 % is cut at the border anyway; building it whole would only cost memory.
  std::size_t filled =
      cells > 0 ? std::min<std::size_t>(static_cast<std::size_t>(cells), width) : 0;
  std::size_t empty = width - filled;
  std::string bar;
  // Both glyphs are three bytes in UTF-8.
  bar.reserve((filled + empty) * 3);
  for (std::size_t i = 0; i < filled; ++i) bar += "█";
  for (std::size_t i = 0; i < empty; ++i) bar += "░";
  return bar;
}

std::string queue_box_title(const AppState& app) {
  const auto& ops = app.file_operations;
  const std::size_t n = ops.size();
  std::size_t running = 0, queued = 0;
  for (const auto& op : ops) running += is<op_status::InProgress>(op.status);
  for (const auto& op : ops) queued += is<op_status::Queued>(op.status);
  std::string position, focus;
  // The [selected/total] position appears only when the queue is longer than the box; the shown
  // number is capped at the total.
  if (n > kShown) {
    position =
        " [" + std::to_string(std::min(n, app.queue_selection + 1)) + "/" + std::to_string(n) + "]";
  }
  if (app.queue_focused) focus = " [FOCUSED]";
  // The 'x' cancel hint is offered only while at least one entry is running.
  if (running > 0) {
    return "File Operations (" + std::to_string(running) + " running, " + std::to_string(queued) +
           " queued)" + position + focus +
           " - 'q' focus | '↑↓' scroll | 'x' cancel | 'd' delete | 'c' clear";
  }
  return "File Operations (" + std::to_string(queued) + " queued)" + position + focus +
         " - 'q' focus | '↑↓' scroll | 'd' delete | 'c' clear";
}

void draw_file_operations(tui::Frame& frame, const AppState& app, tui::Rect area) {
  const auto& ops = app.file_operations;
  const std::size_t n = ops.size();
  // An empty queue draws nothing, not even the border.
  if (n == 0) return;
  tui::Block block{.title = tui::Line(queue_box_title(app)),
                   .border_style = app.queue_focused ? tui::Style{.fg = tui::Color::Cyan}
                                                     : tui::Style{.fg = tui::Color::Yellow}};
  frame.render(block, area);
  std::vector<tui::Constraint> rows(2 * std::min(n, kShown), tui::Length{1});
  auto lines = tui::Layout::vertical(std::move(rows)).split(block.inner(area));

  // A selection past the end is treated as the last entry.
  const std::size_t selected = std::min(n - 1, app.queue_selection);
  // Keeps up to two entries before the selection inside the window. With n=10 and selection 6,
  // start is 4 and indices 4–8 show; with selection 9, start is capped at 5.
  const std::size_t start =
      n <= kShown ? 0 : std::min(n - kShown, selected >= 2 ? selected - 2 : 0);
  const std::size_t end = std::min(n, start + kShown);
  std::size_t k = 0;
  // Walks backward so the highest index lands in the top row. end-start always equals the number
  // of row pairs split above, so lines[2*k+1] stays in range.
  for (std::size_t index = end; index-- > start; ++k) {
    const QueuedOperation& op = ops[index];
    const bool is_selected = index == selected;
    tui::Rect text_row = lines[2 * k], bar_row = lines[2 * k + 1];
    tui::Style style =
        is_selected ? tui::Style{.fg = tui::Color::White, .bg = tui::Color::Black, .bold = true}
                    : tui::Style{.fg = status_color(op.status)};
    frame.render(
        tui::Paragraph{.lines = {tui::Line(operation_line(op, is_selected, text_row.width))},
                       .style = style},
        text_row);
    frame.render(
        tui::Paragraph{.lines = {tui::Line(progress_bar(operation_percent(op), bar_row.width))},
                       .style = tui::Style{.fg = tui::Color::Cyan, .bg = tui::Color::Black}},
        bar_row);
  }
}

}  // namespace kel::ui
