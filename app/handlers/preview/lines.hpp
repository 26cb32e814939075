// Line rules of the text preview shared by the scrolling and the drawing: the line splitting,
// the display-line count after wrapping and the count of text lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/handlers/preview/records.hpp"

namespace kel {

struct AppState;

// Blanks a tab stands for at most: tabs reach the next multiple of this many characters.
inline constexpr std::size_t kTabWidth = 8;

// The next line of `text` from `pos` (without its line end; a carriage return before a line
// feed belongs to the line end), or none at the end. A final line feed starts no further line.
std::optional<std::string> next_owned_line(std::string_view text, std::size_t& pos);

// The number of display lines of the preview: its lines, tabs expanded, cut into runs of
// wrap_width characters (an empty line gives one run; with a width of 0 lines are not cut).
std::size_t count_preview_lines(const TextPreview& preview);

// Moves the open text preview one display line down, unless its last display line is
// already the first shown.
void scroll_preview_down(AppState& app);

// Lines of the loaded text (not display lines).
std::size_t count_text_lines(std::string_view text);

}  // namespace kel
