// The main screen's layout, the header and the panel frames around their rows.
#include "ui/panels.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "platform/text.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"
#include "ui/widgets.hpp"

namespace kel::ui {

namespace {

// The row of the entry at visible position `i` of the panel, or none for a stale index.
std::optional<tui::Line> build_row(const Panel& panel, const ConfigStore& config,
                                   std::size_t name_width, std::size_t i, bool highlighted) {
  // i is a position in the visible list; an entry it no longer reaches gives no row.
  const PanelEntry* entry = panel.list.visible_entry(i);
  if (entry == nullptr) return std::nullopt;
  // Picks the row builder by the panel's location type; the final else covers every remaining
  // location, the local file listing.
  return std::visit(
      [&](const auto& where) -> tui::Line {
        using L = std::decay_t<decltype(where)>;
        if constexpr (std::is_same_v<L, location::SelectMode>) {
          return mode_row(*entry, highlighted);
        } else if constexpr (std::is_same_v<L, location::Drives>) {
          return drive_row(*entry, highlighted);
        } else if constexpr (std::is_same_v<L, location::Profiles>) {
          return profile_row(*entry, config, highlighted);
        } else if constexpr (std::is_same_v<L, location::Buckets>) {
          return bucket_row(*entry, highlighted);
        } else if constexpr (std::is_same_v<L, location::S3>) {
          return s3_entry_row(*entry, name_width, highlighted);
        } else {
          return local_entry_row(*entry, name_width, highlighted);
        }
      },
      panel.location);
}

}  // namespace

std::uint16_t name_column_width(std::uint16_t panel_width) {
  // The arithmetic runs in int, so narrow panels go to 0 instead of wrapping. What is left after 4
  // cells and the 29 cells of the size and date columns is the name column, never below 20: width
  // 80 gives 76 - 29 = 47, width 40 gives 7 and so 20.
  int rest = std::max(0, std::max(0, panel_width - 4) - 29);
  return static_cast<std::uint16_t>(std::max(20, rest));
}

std::size_t window_start(std::size_t rows, std::size_t selected, std::size_t scroll,
                         std::size_t height) {
  // Everything fits: start at the top whatever the scroll.
  if (rows <= height) return 0;
  // Selection above the window: the window starts at it.
  if (selected < scroll) return selected;
  // Selection inside the window: keep the stored scroll.
  if (selected - scroll < height) return scroll;
  // Selection below: the window ends at it. With height 10, scroll 0 and selected 15, start is 6
  // and rows 6 to 15 show.
  return selected + 1 >= height ? selected + 1 - height : 0;
}

std::string panel_title(const Panel& panel) {
  std::string title = std::visit(
      [](const auto& where) -> std::string {
        using L = std::decay_t<decltype(where)>;
        if constexpr (std::is_same_v<L, location::SelectMode>) {
          return "Select Mode";
        } else if constexpr (std::is_same_v<L, location::Drives>) {
          return "Windows Drives";
        } else if constexpr (std::is_same_v<L, location::Profiles>) {
          return "AWS Profiles";
        } else if constexpr (std::is_same_v<L, location::Buckets>) {
          return "Buckets for: " + where.profile;
        } else if constexpr (std::is_same_v<L, location::S3>) {
          return "S3: " + where.bucket + "/" + where.prefix;
        } else {
          return "Local: " + text::to_utf8_lossy(where.path.native());
        }
      },
      panel.location);
  // Any set filter, even an empty one, is appended after the location.
  if (panel.list.filter) title += " 🔍 " + *panel.list.filter + " ";
  return title;
}

void draw_panel(tui::Frame& frame, const ConfigStore& config, tui::Rect area, Panel& panel,
                bool is_active) {
  // Two rows go to the border; an area under 2 rows gives a page height of 0 rather than wrapping.
  // The value stays in the panel after drawing.
  panel.page_height = area.height >= 2 ? area.height - 2u : 0u;
  const std::size_t height = panel.page_height;
  const std::vector<std::size_t>& visible = panel.list.visible;
  const std::size_t entries = panel.list.entries.size();
  // An index past the end of the entries gets no row and no row number, so the selection and
  // the window count only the rows that exist.
  const std::size_t rows = static_cast<std::size_t>(
      std::count_if(visible.begin(), visible.end(), [&](std::size_t i) { return i < entries; }));
  // Selection and scroll are row numbers that count only rows whose index is in range.
  const std::size_t start = window_start(rows, panel.selected, panel.scroll, height);
  const std::size_t end = std::min(rows, start + height);
  const std::size_t name_width = name_column_width(area.width);

  tui::List list;
  list.items.reserve(end - start);
  // number counts existing rows only; the loop stops once the window's last row is reached, so
  // entries after it are never visited.
  for (std::size_t i = 0, number = 0; i < visible.size() && number < end; ++i) {
    if (visible[i] >= entries) continue;
    if (number >= start) {
      // The highlight compares the row number, not the visible position, with the selection.
      bool highlighted = is_active && number == panel.selected;
      // build_row gets the visible position i, which visible_entry resolves; a row it cannot build
      // is left out.
      if (auto line = build_row(panel, config, name_width, i, highlighted)) {
        list.items.push_back(std::move(*line));
      }
    }
    ++number;
  }
  // The active panel's border is Yellow, the other's Gray.
  list.block = tui::Block{
      .title = tui::Line(panel_title(panel)),
      .border_style = is_active ? styles::kActiveBorder : styles::kInactiveBorder,
  };
  frame.render(list, area);
}

void draw_header(tui::Frame& frame, tui::Rect area, const AppState& app) {
  frame.render(tui::Paragraph{.lines = {tui::Line(app.title, styles::kTitle)},
                              .alignment = tui::Alignment::Center,
                              .block = tui::Block{}},
               area);
}

void draw_main_screen(tui::Frame& frame, AppState& app) {
  const std::size_t queued = app.file_operations.size();
  std::vector<tui::Constraint> rows{tui::Length{3}, tui::Min{0}};
  // The queue box row exists only while operations are queued; its height depends on their count.
  if (queued > 0) rows.push_back(tui::Length{queue_box_height(queued)});
  rows.push_back(tui::Length{1});
  // Areas are header, panels, optionally the queue box, then the one-row key bar, so the bar is
  // always areas.back() and areas[2] is the queue only when queued > 0.
  auto areas = tui::Layout::vertical(std::move(rows)).split(frame.area());

  draw_header(frame, areas[0], app);
  auto halves = tui::Layout::horizontal({tui::Percentage{50}, tui::Percentage{50}}).split(areas[1]);
  // active_panel 0 is the left panel and 1 the right one; the inactive panel draws no highlight.
  draw_panel(frame, app.config, halves[0], app.left_panel, app.active_panel == 0);
  draw_panel(frame, app.config, halves[1], app.right_panel, app.active_panel == 1);
  if (queued > 0) draw_file_operations(frame, app, areas[2]);
  draw_function_key_bar(frame, areas.back(), app);
}

}  // namespace kel::ui
