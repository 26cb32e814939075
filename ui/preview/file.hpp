// The text preview window and its line wrapping. The drawing stores the width of the text
// area into TextPreview::wrap_width; the scrolling counts display lines with the same rule
// through count_preview_lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handlers/preview/records.hpp"
#include "app/state.hpp"
#include "tui/frame.hpp"

namespace kel::ui {

// Blanks a tab stands for at most: tabs reach the next multiple of this many characters.
inline constexpr std::size_t kTabWidth = 8;

// The next line of `text` from `pos` (without its line end; a carriage return before a line
// feed belongs to the line end), or none at the end. A final line feed starts no further line.
std::optional<std::string> next_owned_line(std::string_view text, std::size_t& pos);

// A line as shown: each tab turned into blanks up to the next tab stop, counted in characters.
std::string expand_preview_tabs(std::string_view line);

// The display lines of the preview: its lines, tabs expanded, cut into runs of wrap_width
// characters (an empty line gives one empty run; with a width of 0 lines are not cut).
std::vector<std::string> wrap_preview_lines(const TextPreview& preview);

// The length of what wrap_preview_lines gives, without building the lines.
std::size_t count_preview_lines(const TextPreview& preview);

// Moves the open text preview one display line down, unless its last display line is
// already the first shown. For the line-down action of the dispatcher.
void scroll_preview_down(AppState& app);

// Lines of the loaded text (not display lines).
std::size_t count_text_lines(std::string_view text);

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
