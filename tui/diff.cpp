// Frame diff as VT sequences.
#include "tui/diff.hpp"

#include <charconv>

namespace kel::tui {

namespace {

void append_number(std::string& out, unsigned n) {
  // Twelve bytes hold the longest 32-bit unsigned number, which has ten digits.
  char buf[12];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// SGR parameters of a colour: 30-37/90-97 (foreground) or 40-47/100-107 (background), or
// the 24-bit form.
void append_color(std::string& out, const Color& c, bool background) {
  using K = Color::Kind;
  // The foreground uses 30 and the background 40. Reset adds 9, so it is 39 or 49; the light
  // colours add 60, giving 90 to 97 or 100 to 107; Rgb becomes 38;2;r;g;b or 48;2;r;g;b.
  unsigned base = background ? 40 : 30;
  switch (c.kind) {
    case K::Reset:
      append_number(out, base + 9);
      return;
    case K::Black:
      append_number(out, base + 0);
      return;
    case K::Red:
      append_number(out, base + 1);
      return;
    case K::Green:
      append_number(out, base + 2);
      return;
    case K::Yellow:
      append_number(out, base + 3);
      return;
    case K::Blue:
      append_number(out, base + 4);
      return;
    case K::Magenta:
      append_number(out, base + 5);
      return;
    case K::Cyan:
      append_number(out, base + 6);
      return;
    case K::Gray:
      append_number(out, base + 7);
      return;
    case K::DarkGray:
      append_number(out, base + 60);
      return;
    case K::LightRed:
      append_number(out, base + 61);
      return;
    case K::LightGreen:
      append_number(out, base + 62);
      return;
    case K::LightYellow:
      append_number(out, base + 63);
      return;
    case K::LightBlue:
      append_number(out, base + 64);
      return;
    case K::LightMagenta:
      append_number(out, base + 65);
      return;
    case K::LightCyan:
      append_number(out, base + 66);
      return;
    case K::White:
      append_number(out, base + 67);
      return;
    case K::Rgb:
      append_number(out, base + 8);
      out += ";2;";
      append_number(out, c.r);
      out += ';';
      append_number(out, c.g);
      out += ';';
      append_number(out, c.b);
      return;
  }
}

// The SGR state the terminal is taken to be in. It starts at the defaults because write_diff
// begins from the default state.
struct Pen {
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  bool bold = false;
};

void switch_pen(Pen& pen, const Cell& cell, std::string& out) {
  // When nothing differs, no escape sequence is sent.
  if (pen.fg == cell.fg && pen.bg == cell.bg && pen.bold == cell.bold) return;
  out += "\x1b[";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ';';
    first = false;
  };
  if (pen.bold != cell.bold) {
    sep();
    // 22 ends bold. For example, a bold pen on a Reset foreground meeting a plain red cell gives
    // "\x1b[22;31m".
    out += cell.bold ? "1" : "22";
  }
  if (pen.fg != cell.fg) {
    sep();
    append_color(out, cell.fg, false);
  }
  if (pen.bg != cell.bg) {
    sep();
    append_color(out, cell.bg, true);
  }
  out += 'm';
  // The pen now matches what the terminal was just told.
  pen = Pen{cell.fg, cell.bg, cell.bold};
}

}  // namespace

void write_cursor_move(Position p, std::string& out) {
  out += "\x1b[";
  // VT positions count from 1, so a 0-based (0, 0) becomes "\x1b[1;1H".
  append_number(out, unsigned{p.y} + 1);
  out += ';';
  append_number(out, unsigned{p.x} + 1);
  out += 'H';
}

void write_diff(const Buffer& prev, const Buffer& next, std::string& out) {
  Rect area = next.area();
  // When the areas differ, prev cannot be indexed like next, so every cell that is not a right
  // half gets written.
  bool comparable = prev.area() == area;
  Pen pen;
  // Where the terminal's cursor stands after our last write; UINT32_MAX while unknown.
  uint32_t cx = UINT32_MAX, cy = UINT32_MAX;
  for (uint32_t y = area.top(); y < area.bottom(); ++y) {
    for (uint32_t x = area.left(); x < area.right(); ++x) {
      auto ux = static_cast<uint16_t>(x), uy = static_cast<uint16_t>(y);
      const Cell& cell = next.at(ux, uy);
      // A right half is drawn by the wide character on its left.
      if (cell.is_continuation()) continue;
      // An unchanged cell is skipped, which breaks the run of writes, so the cell after it needs a
      // cursor move again.
      if (comparable && prev.at(ux, uy) == cell) {
        bool wide = x + 1 < area.right() && next.at(ux + 1, uy).is_continuation();
        // A wide character stays only if its right half is still there on screen.
        if (!wide || prev.at(ux + 1, uy).is_continuation()) continue;
      }
      // Writes next to each other skip the move, because the terminal's cursor already stands on
      // the next cell.
      if (cx != x || cy != y) write_cursor_move({ux, uy}, out);
      switch_pen(pen, cell, out);
      out += cell.symbol;
      bool wide = x + 1 < area.right() && next.at(ux + 1, uy).is_continuation();
      // A wide character moves the cursor two columns and a narrow one moves it one. For example,
      // a wide character at x = 4 leaves cx at 6.
      cx = x + (wide ? 2 : 1);
      cy = y;
    }
  }
  // The reset goes out only if the pen left the defaults, so the output ends in the default SGR
  // state.
  if (pen.fg != Color::Reset || pen.bg != Color::Reset || pen.bold) out += "\x1b[0m";
}

}  // namespace kel::tui
