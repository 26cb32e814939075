// Terminal key decoding.
#include "tui/keys.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "tui/unicode.hpp"

namespace kel::tui {

namespace {

// The bytes a CSI sequence may have before its final byte: a longer one yields no key, and its
// bytes are dropped as they come instead of being kept.
constexpr size_t kMaxCsiLength = 64;

using detail::CsiScan;

struct Parsed {
  bool complete = true;
  size_t used = 0;
  std::optional<KeyEvent> key;
  std::optional<CsiScan> discard;  // an over-long sequence whose rest is still to come
};

Parsed incomplete() {
  return Parsed{false, 0, std::nullopt, std::nullopt};
}
Parsed swallowed(size_t used) {
  return Parsed{true, used, std::nullopt, std::nullopt};
}
Parsed done(size_t used, KeyCode code, Modifiers mods = {}) {
  return Parsed{true, used, KeyEvent{code, mods}, std::nullopt};
}

bool is_final(unsigned char c) {
  return c >= 0x40 && c <= 0x7e;
}
bool is_printable_ascii(unsigned char c) {
  return c >= 0x20 && c <= 0x7e;
}

enum class CsiStep { More, Final, Invalid };

// Takes the next byte of a CSI sequence: More when it belongs to it, Final when it ends it,
// Invalid when it cannot be part of it (the sequence is then dropped and the byte read afresh).
CsiStep take_csi_byte(CsiScan& scan, unsigned char c) {
  // rxvt ends its shifted keys with '$' after a plain number, where '$' would otherwise be an
  // intermediate byte of a longer sequence.
  bool rxvt_final = c == '$' && !scan.in_intermediates && scan.number_only && scan.length > 2;
  if (rxvt_final || is_final(c)) {
    ++scan.length;
    return CsiStep::Final;
  }
  if (c >= 0x30 && c <= 0x3f && !scan.in_intermediates) {
    scan.number_only = scan.number_only && c >= '0' && c <= '9';
  } else if (c >= 0x20 && c <= 0x2f) {
    scan.in_intermediates = true;
  } else {
    return CsiStep::Invalid;
  }
  ++scan.length;
  return CsiStep::More;
}

// xterm's modifier parameter: 1 + (shift | alt << 1 | ctrl << 2 | meta << 3).
Modifiers modifiers_of(unsigned param) {
  if (param < 2) return {};
  unsigned bits = param - 1;
  return Modifiers{(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0 || (bits & 8) != 0};
}

std::optional<KeyCode> code_of_scalar(unsigned cp) {
  switch (cp) {
    case 13:
      return KeyCode(Key::Enter);
    case 9:
      return KeyCode(Key::Tab);
    case 27:
      return KeyCode(Key::Esc);
    case 8:
    case 127:
      return KeyCode(Key::Backspace);
    default:
      break;
  }
  if (is_control(cp) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  return KeyCode::character(cp);
}

// The keys of "CSI <n> ~" and rxvt's "CSI <n> ^ / $ / @".
std::optional<KeyCode> tilde_key(unsigned n) {
  switch (n) {
    case 1:
    case 7:
      return KeyCode(Key::Home);
    case 2:
      return KeyCode(Key::Insert);
    case 3:
      return KeyCode(Key::Delete);
    case 4:
    case 8:
      return KeyCode(Key::End);
    case 5:
      return KeyCode(Key::PageUp);
    case 6:
      return KeyCode(Key::PageDown);
    default:
      break;
  }
  static constexpr std::array<std::pair<unsigned, uint8_t>, 20> kFunction{{
      {11, 1},  {12, 2},  {13, 3},  {14, 4},  {15, 5},  {17, 6},  {18, 7},
      {19, 8},  {20, 9},  {21, 10}, {23, 11}, {24, 12}, {25, 13}, {26, 14},
      {28, 15}, {29, 16}, {31, 17}, {32, 18}, {33, 19}, {34, 20},
  }};
  for (auto [code, f] : kFunction) {
    if (code == n) return KeyCode::function(f);
  }
  return std::nullopt;
}

std::optional<KeyCode> cursor_key(char c) {
  switch (c) {
    case 'A':
      return KeyCode(Key::Up);
    case 'B':
      return KeyCode(Key::Down);
    case 'C':
      return KeyCode(Key::Right);
    case 'D':
      return KeyCode(Key::Left);
    case 'H':
      return KeyCode(Key::Home);
    case 'F':
      return KeyCode(Key::End);
    case 'P':
      return KeyCode::function(1);
    case 'Q':
      return KeyCode::function(2);
    case 'R':
      return KeyCode::function(3);
    case 'S':
      return KeyCode::function(4);
    default:
      return std::nullopt;
  }
}

struct Params {
  std::array<unsigned, 4> value{};
  std::array<bool, 4> given{};
  unsigned get(size_t i, unsigned fallback) const {
    return i < value.size() && given[i] ? value[i] : fallback;
  }
};

Params parse_params(std::string_view text) {
  Params p;
  size_t index = 0;
  bool sub = false;  // after ':' only the first sub-parameter counts
  for (char c : text) {
    if (c == ';') {
      ++index;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub && index < p.value.size()) {
      if (p.value[index] < 1000000)
        p.value[index] = p.value[index] * 10 + static_cast<unsigned>(c - '0');
      p.given[index] = true;
    }
  }
  return p;
}

Parsed interpret_csi(std::string_view params, char final_byte, size_t used) {
  if (!params.empty() &&
      (params[0] == '<' || params[0] == '=' || params[0] == '>' || params[0] == '?')) {
    return swallowed(used);
  }
  Params p = parse_params(params);
  Modifiers mods = modifiers_of(p.get(1, 1));
  if (auto code = cursor_key(final_byte)) return done(used, *code, mods);
  switch (final_byte) {
    case 'a':
      return done(used, Key::Up, {.shift = true});
    case 'b':
      return done(used, Key::Down, {.shift = true});
    case 'c':
      return done(used, Key::Right, {.shift = true});
    case 'd':
      return done(used, Key::Left, {.shift = true});
    case 'Z':
      mods.shift = true;
      return done(used, Key::BackTab, mods);
    case 'u':
      if (auto code = code_of_scalar(p.get(0, 0))) return done(used, *code, mods);
      return swallowed(used);
    case '~':
    case '^':
    case '$':
    case '@': {
      unsigned n = p.get(0, 0);
      if (final_byte == '~' && n == 27) {  // xterm's modifyOtherKeys form
        if (auto code = code_of_scalar(p.get(2, 0))) return done(used, *code, mods);
        return swallowed(used);
      }
      if (final_byte == '^') mods = Modifiers{.ctrl = true};
      if (final_byte == '$') mods = Modifiers{.shift = true};
      if (final_byte == '@') mods = Modifiers{.shift = true, .ctrl = true};
      if (auto code = tilde_key(n)) return done(used, *code, mods);
      return swallowed(used);
    }
    default:
      return swallowed(used);
  }
}

Parsed parse_csi(std::string_view s, bool settle) {
  if (s.size() == 2) return settle ? done(2, KeyCode::character('['), {.alt = true}) : incomplete();
  if (s[2] == '[') {  // the Linux console's F1 to F5
    if (s.size() == 3) return settle ? swallowed(3) : incomplete();
    auto c = static_cast<unsigned char>(s[3]);
    if (c >= 'A' && c <= 'E') return done(4, KeyCode::function(static_cast<uint8_t>(c - 'A' + 1)));
    return swallowed(is_printable_ascii(c) ? 4 : 3);
  }
  CsiScan scan;
  for (size_t i = 2; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (take_csi_byte(scan, c)) {
      case CsiStep::More:
        continue;
      case CsiStep::Invalid:
        return swallowed(i);  // cut short by a byte that cannot be part of it
      case CsiStep::Final:
        // An over-long sequence yields nothing, however it was split across reads.
        if (i > kMaxCsiLength || scan.in_intermediates) return swallowed(i + 1);
        return interpret_csi(s.substr(2, i - 2), static_cast<char>(c), i + 1);
    }
  }
  // Too long to keep: its bytes go, and only where it stands is kept to drop the rest.
  if (s.size() > kMaxCsiLength) return Parsed{true, s.size(), std::nullopt, scan};
  return settle ? swallowed(s.size()) : incomplete();
}

Parsed parse_ss3(std::string_view s, bool settle) {
  if (s.size() == 2) return settle ? done(2, KeyCode::character('O'), {.alt = true}) : incomplete();
  size_t i = 2;
  Modifiers mods;
  if (s[2] >= '1' && s[2] <= '9') {  // an old xterm form with the modifier inside: "\x1bO5A"
    if (s.size() == 3) return settle ? swallowed(3) : incomplete();
    mods = modifiers_of(static_cast<unsigned>(s[2] - '0'));
    i = 3;
  }
  auto c = static_cast<unsigned char>(s[i]);
  if (auto code = cursor_key(static_cast<char>(c))) return done(i + 1, *code, mods);
  if (c == 'M') return done(i + 1, Key::Enter, mods);
  if (c >= 'a' && c <= 'd') {  // rxvt's Ctrl+arrows
    static constexpr std::array<Key, 4> kArrows{Key::Up, Key::Down, Key::Right, Key::Left};
    return done(i + 1, kArrows[c - 'a'], {.ctrl = true});
  }
  if (c >= 'j' && c <= 'y') {  // keypad characters in application mode
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    return done(i + 1, KeyCode::character(static_cast<char32_t>(kKeypad[c - 'j'])), mods);
  }
  if (c == 'X') return done(i + 1, KeyCode::character('='), mods);
  return swallowed(is_printable_ascii(c) ? i + 1 : i);
}

Parsed parse_plain(std::string_view s, bool settle) {
  auto b = static_cast<unsigned char>(s[0]);
  switch (b) {
    case 0x0d:
    case 0x0a:
      return done(1, Key::Enter);
    case 0x09:
      return done(1, Key::Tab);
    case 0x08:
    case 0x7f:
      return done(1, Key::Backspace);
    case 0x00:
      return done(1, KeyCode::character(' '), {.ctrl = true});
    default:
      break;
  }
  if (b <= 0x1a) return done(1, KeyCode::character(U'a' + b - 1), {.ctrl = true});
  if (b >= 0x1c && b <= 0x1f) {
    static constexpr std::string_view kRest = "\\]^_";
    return done(1, KeyCode::character(static_cast<char32_t>(kRest[b - 0x1c])), {.ctrl = true});
  }
  if (b < 0x80) return done(1, KeyCode::character(b));
  size_t pos = 0;
  char32_t c = decode_utf8(s, pos);
  size_t expected = utf8_sequence_length(b);
  // A character cut by the end of the bytes read so far waits for the rest.
  if (!settle && expected > s.size() && pos == s.size()) return incomplete();
  // C1 controls written as UTF-8 are no text to type.
  if (is_control(c)) return swallowed(pos);
  return done(pos, KeyCode::character(c));
}

Parsed parse(std::string_view s, bool settle) {
  if (s[0] != '\x1b') return parse_plain(s, settle);
  if (s.size() == 1) return settle ? done(1, Key::Esc) : incomplete();
  if (s[1] == '[') return parse_csi(s, settle);
  if (s[1] == 'O') return parse_ss3(s, settle);
  // Esc before another Esc, or before a whole sequence, is a key of its own, as the Windows
  // console delivers them and as fast typing or a slow link bunches them up. The Alt that a
  // few terminals mean by it is lost, and a modified key acts like the plain one anyway.
  if (s[1] == '\x1b') return done(1, Key::Esc);
  Parsed inner = parse_plain(s.substr(1), settle);
  if (!inner.complete) return inner;
  inner.used += 1;
  if (inner.key) inner.key->modifiers.alt = true;
  return inner;
}

}  // namespace

void KeyDecoder::drain(std::vector<KeyEvent>& out, bool settle) {
  std::string_view s = pending_;
  size_t pos = 0;
  while (pos < s.size()) {
    if (discarding_) {
      CsiStep step = take_csi_byte(*discarding_, static_cast<unsigned char>(s[pos]));
      if (step == CsiStep::More) {
        ++pos;
        continue;
      }
      discarding_.reset();
      if (step == CsiStep::Final) {
        ++pos;
        continue;
      }
    }
    Parsed p = parse(s.substr(pos), settle);
    if (!p.complete) break;
    if (p.key) out.push_back(*p.key);
    discarding_ = p.discard;
    pos += p.used;
  }
  pending_.erase(0, pos);
}

void KeyDecoder::settle(std::vector<KeyEvent>& out) {
  if (!pending_.empty()) drain(out, true);
  // An over-long sequence left unfinished ends like any other unfinished one.
  discarding_.reset();
}

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes,
                                       std::chrono::milliseconds since_last) {
  std::vector<KeyEvent> out;
  if (since_last >= kEscTimeout) settle(out);
  pending_.append(bytes);
  drain(out, false);
  return out;
}

std::vector<KeyEvent> KeyDecoder::timeout(std::chrono::milliseconds since_last) {
  std::vector<KeyEvent> out;
  if (since_last >= kEscTimeout) settle(out);
  return out;
}

std::string describe(const KeyEvent& event) {
  std::string out;
  if (event.modifiers.ctrl) out += "Ctrl+";
  if (event.modifiers.alt) out += "Alt+";
  if (event.modifiers.shift) out += "Shift+";
  static constexpr std::array<std::string_view, 17> kNames{
      "Char",  "Enter", "Esc", "Backspace", "Tab",      "BackTab", "Up",     "Down", "Left",
      "Right", "Home",  "End", "PageUp",    "PageDown", "Insert",  "Delete", "F"};
  const KeyCode& code = event.code;
  out += kNames[static_cast<size_t>(code.key)];
  if (code.key == Key::F) {
    out += std::to_string(code.f);
  } else if (code.key == Key::Char) {
    out += '(';
    if (code.ch > 0x20 && code.ch < 0x7f) {
      out += static_cast<char>(code.ch);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code.ch));
      out += buf;
    }
    out += ')';
  }
  return out;
}

}  // namespace kel::tui
