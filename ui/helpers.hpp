// Small text and geometry helpers every screen uses, and the screens' shared styles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/entry.hpp"
#include "tui/geometry.hpp"
#include "tui/layout.hpp"
#include "tui/style.hpp"

namespace kel::ui {

// A byte count as "12 B", "1.50 KB", "3.00 MB" or "2.25 GB" (steps of 1024, no unit past GB).
std::string format_size(std::uint64_t bytes);

// `text` cut to `max_width` characters (Unicode scalar values) ending in "...", or unchanged
// when it fits. Below a width of 3 the result is the three dots alone.
std::string truncate_text(std::string_view text, std::size_t max_width);

// `text` shortened in its middle to at most `max_bytes` bytes, never splitting a character.
std::string truncate_middle(std::string_view text, std::size_t max_bytes);

// A UTC time in the local time zone as "%Y-%m-%d %H:%M".
std::string format_local_time(const UtcDateTime& when);

// `text` padded on the right with blanks to `width` characters (longer texts stay whole).
std::string pad_right(std::string text, std::size_t width);
// `text` padded on the left with blanks to `width` characters (longer texts stay whole).
std::string pad_left(std::string text, std::size_t width);

// The popup rectangle of the given percentages of `area`, centred in it.
using tui::centered_rect;

// The styles shared by the screens.
namespace styles {
inline constexpr tui::Style kTitle{.fg = tui::Color::Cyan, .bold = true};
inline constexpr tui::Style kFocused{.fg = tui::Color::Yellow, .bold = true};
inline constexpr tui::Style kActiveBorder{.fg = tui::Color::Yellow};
inline constexpr tui::Style kInactiveBorder{.fg = tui::Color::Gray};
inline constexpr tui::Style kFolder{.fg = tui::Color::LightBlue};
inline constexpr tui::Style kHint{.fg = tui::Color::Gray};
inline constexpr tui::Style kFooter{.fg = tui::Color::DarkGray};
inline constexpr tui::Style kPreviewBorder{.fg = tui::Color::Cyan};
inline constexpr tui::Style kError{.fg = tui::Color::Red, .bold = true};
inline constexpr tui::Style kSuccess{.fg = tui::Color::Green, .bold = true};
inline constexpr tui::Style kInfo{.fg = tui::Color::Cyan, .bold = true};
inline constexpr tui::Style kMessageBox{.bg = tui::Color::Black};
inline constexpr tui::Style kSaveFocused{.fg = tui::Color::Green, .bold = true};
inline constexpr tui::Style kCancelFocused{.fg = tui::Color::Red, .bold = true};
inline constexpr tui::Style kKeyText{.fg = tui::Color::White, .bg = tui::Color::Black};
inline constexpr tui::Style kKeyLabel{.fg = tui::Color::Black, .bg = tui::Color::Cyan};
inline constexpr tui::Style kKeyFiller{.bg = tui::Color::Cyan};
inline constexpr tui::Style kKeyBar{.bg = tui::Color::Black};
}  // namespace styles

}  // namespace kel::ui
