// The text preview window and its line wrapping. The drawing stores the width of the text
// area into TextPreview::wrap_width; the scrolling counts display lines with the same rule
// through count_preview_lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handlers/preview/lines.hpp"
#include "app/handlers/preview/records.hpp"
#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

// A line as shown: each tab turned into blanks up to the next tab stop, counted in characters.
std::string expand_preview_tabs(std::string_view line);

// The display lines of the preview: its lines, tabs expanded, cut into runs of wrap_width
// characters (an empty line gives one empty run; with a width of 0 lines are not cut). Its
// length is count_preview_lines, which the scrolling uses without building the lines.
std::vector<std::string> wrap_preview_lines(const TextPreview& preview);

// The footer text of the window.
std::string text_preview_footer(const TextPreview& preview);

// The screen of the text preview mode; draws nothing without an open preview. Writes
// TextPreview::wrap_width.
void draw_text_preview(tui::Frame& frame, AppState& app);

// "Local", or "S3: " and the bucket.
std::string preview_location_text(const PreviewSource& source);

// The 90 per cent window both previews use, with its Cyan border and `title`, after clearing
// the frame; returns the content area and the footer line.
struct PreviewWindow {
  tui::Rect content;
  tui::Rect footer;
};
PreviewWindow draw_preview_window(tui::Frame& frame, std::string title);

}  // namespace kel::ui
