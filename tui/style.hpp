// Colours and styles of terminal cells: the sixteen named colours, 24-bit colour and bold.
#pragma once

#include <cstdint>
#include <optional>

namespace kel::tui {

struct Color {
  enum class Kind : uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
    Rgb,
  };

  Kind kind = Kind::Reset;
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;

  static constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return Color{Kind::Rgb, red, green, blue};
  }

  static const Color Reset, Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray, DarkGray,
      LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White;

  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color Color::Reset{Kind::Reset};
inline constexpr Color Color::Black{Kind::Black};
inline constexpr Color Color::Red{Kind::Red};
inline constexpr Color Color::Green{Kind::Green};
inline constexpr Color Color::Yellow{Kind::Yellow};
inline constexpr Color Color::Blue{Kind::Blue};
inline constexpr Color Color::Magenta{Kind::Magenta};
inline constexpr Color Color::Cyan{Kind::Cyan};
inline constexpr Color Color::Gray{Kind::Gray};
inline constexpr Color Color::DarkGray{Kind::DarkGray};
inline constexpr Color Color::LightRed{Kind::LightRed};
inline constexpr Color Color::LightGreen{Kind::LightGreen};
inline constexpr Color Color::LightYellow{Kind::LightYellow};
inline constexpr Color Color::LightBlue{Kind::LightBlue};
inline constexpr Color Color::LightMagenta{Kind::LightMagenta};
inline constexpr Color Color::LightCyan{Kind::LightCyan};
inline constexpr Color Color::White{Kind::White};

// A style laid over a cell: an absent colour keeps the colour the cell already has, and bold
// only ever adds boldness, so styles stack from the widget's area down to a single span.
struct Style {
  std::optional<Color> fg{};
  std::optional<Color> bg{};
  bool bold = false;

  // This style with `over` laid on top of it.
  Style patch(const Style& over) const {
    return Style{over.fg ? over.fg : fg, over.bg ? over.bg : bg, bold || over.bold};
  }

  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace kel::tui
