// A small full-screen program for the tmux test: raw mode, the alternate screen, a frame that
// shows the terminal size, the last key and the resizes seen; "q" quits. Its process id goes
// to the file named by the first argument so the test can signal it.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tui/frame.hpp"
#include "tui/input.hpp"
#include "tui/terminal.hpp"
#include "tui/widgets.hpp"

namespace {

using namespace kel::tui;

int report(const kel::Error& e) {
  kel::tui::restore_terminal();
  std::fputs(e.report().c_str(), stderr);
  return 1;
}

void draw(Frame& f, const std::string& last_key, int resizes) {
  Rect area = f.area();
  std::string size = "size " + std::to_string(area.width) + "x" + std::to_string(area.height);
  Paragraph{
      .lines = {Line(size, Style{.fg = Color::Cyan, .bold = true}), Line("last key: " + last_key),
                Line("resizes: " + std::to_string(resizes)),
                Line({Span("wide: "), Span("中文", Style{.fg = Color::Yellow})}), Line("q quits")},
      .block = Block{.title = " probe ", .border_style = Style{.fg = Color::Yellow}}}
      .render(area, f.buffer());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) std::ofstream(argv[1]) << ::getpid() << "\n";
  if (auto r = enable_raw_mode(); !r) return report(r.error());
  if (auto r = enter_alternate_screen(); !r) return report(r.error());
  auto terminal = Terminal::create_on_stdout();
  if (!terminal) return report(terminal.error());
  auto input = Input::open();
  if (!input) return report(input.error());

  std::string last_key = "none";
  int resizes = 0;
  for (;;) {
    if (auto r = terminal->draw([&](Frame& f) { draw(f, last_key, resizes); }); !r) {
      return report(r.error());
    }
    auto event = input->read();
    if (!event) return report(event.error());
    if (auto* key = std::get_if<KeyEvent>(&*event)) {
      if (*key == KeyEvent{KeyCode::character('q'), {}}) break;
      last_key = describe(*key);
    } else {
      ++resizes;
    }
  }
  if (auto r = disable_raw_mode(); !r) return report(r.error());
  if (auto r = leave_alternate_screen(); !r) return report(r.error());
  if (auto r = terminal->show_cursor(); !r) return report(r.error());
  return 0;
}
