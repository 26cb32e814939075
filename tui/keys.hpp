// Key events and the decoder that turns the bytes a terminal sends into them. The decoder is
// pure: the caller says how much time passed since the previous byte, so a lone Esc can be
// told from the start of an escape sequence without the decoder ever reading a clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

namespace detail {
// How far a CSI sequence has come: ESC [, parameter bytes (0x30 to 0x3f), intermediate bytes
// (0x20 to 0x2f), then one final byte (0x40 to 0x7e).
struct CsiScan {
  size_t length = 2;  // ESC and '[' included
  bool in_intermediates = false;
  bool number_only = true;  // the parameters so far are digits only
};
}  // namespace detail

// Decodes xterm, VT220, rxvt, tmux/screen and Linux console input: CSI and SS3 sequences with
// their modifier forms, control characters as Ctrl+letter, UTF-8 text (invalid bytes become
// U+FFFD; control characters, C1 ones included, are never typed) and Alt as an Esc prefix
// before a character. An Esc before another Esc or a whole sequence is a key of its own.
// Sequences it does not know are swallowed whole. The keys never depend on how the bytes were
// split across reads, as long as no pause reaches the Esc timeout; a CSI sequence longer than
// 64 bytes before its final byte yields nothing, whatever its ending.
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
  bool pending() const { return !pending_.empty() || discarding_.has_value(); }

 private:
  void drain(std::vector<KeyEvent>& out, bool settle);
  void settle(std::vector<KeyEvent>& out);

  std::string pending_;
  // Inside an over-long CSI sequence: its bytes are dropped up to and with its final byte.
  std::optional<detail::CsiScan> discarding_;
};

}  // namespace kel::tui
