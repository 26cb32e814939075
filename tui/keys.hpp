// Key events and the decoder that turns the bytes a terminal sends into them. The decoder is
// pure: the caller says how much time passed since the previous byte, so a lone Esc can be
// told from the start of an escape sequence without the decoder ever reading a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::tui {

enum class Key : uint8_t {
  Char,
  Enter,
  Esc,
  Backspace,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,
};

struct KeyCode {
  Key key = Key::Char;
  char32_t ch = 0;  // the character of Key::Char
  uint8_t f = 0;    // the number of Key::F

  constexpr KeyCode() = default;
  constexpr KeyCode(Key k) : key(k) {}  // NOLINT: plain keys compare as `code == Key::Enter`
  static constexpr KeyCode character(char32_t c) { return KeyCode(Key::Char, c, 0); }
  static constexpr KeyCode function(uint8_t n) { return KeyCode(Key::F, 0, n); }

  friend bool operator==(const KeyCode&, const KeyCode&) = default;

 private:
  constexpr KeyCode(Key k, char32_t c, uint8_t n) : key(k), ch(c), f(n) {}
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyEvent {
  KeyCode code;
  Modifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// "Ctrl+Alt+F5", "Shift+Up", "Char(q)", "Char(U+00E9)": for messages and test output.
std::string describe(const KeyEvent& event);

// Decodes xterm, VT220, rxvt, tmux/screen and Linux console input: CSI and SS3 sequences with
// their modifier forms, control characters as Ctrl+letter, UTF-8 text (invalid bytes become
// U+FFFD) and Alt as an Esc prefix. Sequences it does not know are swallowed whole.
class KeyDecoder {
 public:
  // How long a lone Esc waits for a following byte before it counts as the Esc key.
  static constexpr std::chrono::milliseconds kEscTimeout{50};

  // Decodes `bytes`, whose first byte came `since_last` after the byte before it.
  std::vector<KeyEvent> feed(std::string_view bytes, std::chrono::milliseconds since_last);
  // Nothing came for `since_last` after the last byte: settles an unfinished sequence (a lone
  // Esc, an Esc prefix, a cut character) once the timeout has passed.
  std::vector<KeyEvent> timeout(std::chrono::milliseconds since_last);
  // Whether bytes wait for the timeout or for more input.
  bool pending() const { return !pending_.empty(); }

 private:
  void drain(std::vector<KeyEvent>& out, bool settle);

  std::string pending_;
  bool discarding_ = false;  // inside an over-long CSI sequence, dropping until its final byte
};

}  // namespace kel::tui
