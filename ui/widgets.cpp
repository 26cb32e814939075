// The function-key bar and the message boxes.
#include "ui/widgets.hpp"

#include "app/function_keys.hpp"
#include "tui/text.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"

namespace kel::ui {

std::vector<std::pair<std::string, std::string>> function_key_bar_items(const AppState& app) {
  // Preset labels replace the computed bar entirely, with no merge.
  if (!app.function_key_labels.empty()) return app.function_key_labels;
  const Panel& panel = app.active();
  FunctionKeyBar bar =
      app.advanced_mode ? advanced_function_key_items() : function_key_items(panel);
  return resolve_function_key_labels(bar, app, panel);
}

void draw_function_key_bar(tui::Frame& frame, tui::Rect area, const AppState& app) {
  auto items = function_key_bar_items(app);
  if (items.empty()) return;
  // Integer division: 80 cells over 10 items gives 8 each. Cells left over at the end get no
  // filler, and an item longer than its slot is not padded and pushes later items right.
  const std::size_t item_width = area.width / items.size();
  std::vector<tui::Span> spans;
  spans.reserve(items.size() * 3);
  // items is a local copy, so its strings can be moved into the spans.
  for (auto& [key, label] : items) {
    // Widths here are byte lengths: the labels are plain ASCII.
    std::size_t used = key.size() + label.size();
    spans.emplace_back(std::move(key), styles::kKeyText);
    spans.emplace_back(std::move(label), styles::kKeyLabel);
    if (used < item_width)
      spans.emplace_back(std::string(item_width - used, ' '), styles::kKeyFiller);
  }
  frame.render(tui::Paragraph{.lines = {tui::Line(std::move(spans))}, .style = styles::kKeyBar},
               area);
}

void draw_message_box(tui::Frame& frame, const std::string& title, const std::string& text,
                      tui::Style text_style) {
  tui::Rect area = centered_rect(60, 20, frame.area());
  // Clearing first stops the panels beneath from showing through the box's blank cells.
  frame.render(tui::Clear{}, area);
  frame.render(
      tui::Paragraph{.lines = tui::split_lines(text, text_style),
                     .block = tui::Block{.title = tui::Line(title), .style = styles::kMessageBox}},
      area);
}

void draw_message_boxes(tui::Frame& frame, const AppState& app) {
  // All three boxes use the same centered rectangle, so when several are set, the one drawn later
  // covers the earlier ones; info ends on top.
  if (!app.error_message.empty()) {
    draw_message_box(frame, "⚠ Error", app.error_message, styles::kError);
  }
  if (!app.success_message.empty()) {
    draw_message_box(frame, "✓ Success", app.success_message, styles::kSuccess);
  }
  if (!app.info_message.empty()) {
    draw_message_box(frame, "ℹ Info", app.info_message, styles::kInfo);
  }
}

}  // namespace kel::ui
