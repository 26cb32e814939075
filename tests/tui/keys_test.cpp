// Key decoding: byte sequences of the common terminals to key events, the Esc timeout and
// sequences split across reads.
#include "tui/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::tui {

// Found by gtest next to KeyEvent, so failures name the keys.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << describe(e);
}

namespace {

using std::chrono::milliseconds;

KeyEvent key(KeyCode code, Modifiers mods = {}) {
  return KeyEvent{code, mods};
}
KeyEvent ch(char32_t c, Modifiers mods = {}) {
  return KeyEvent{KeyCode::character(c), mods};
}
KeyEvent fn(uint8_t n, Modifiers mods = {}) {
  return KeyEvent{KeyCode::function(n), mods};
}
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kAlt{.alt = true};

// Everything `bytes` decodes to when it arrives in one read and is then left alone long enough
// for a pending Esc to settle.
std::vector<KeyEvent> decode(std::string_view bytes) {
  KeyDecoder d;
  auto out = d.feed(bytes, milliseconds(1000));
  for (auto& e : d.timeout(milliseconds(1000))) out.push_back(e);
  EXPECT_FALSE(d.pending());
  return out;
}

struct Case {
  std::string bytes;
  std::vector<KeyEvent> keys;
};

const std::vector<Case>& table() {
  static const std::vector<Case> cases = {
      // Plain characters, UTF-8 and control characters.
      {"a", {ch('a')}},
      {"Q", {ch('Q')}},
      {"é", {ch(U'é')}},
      {"中", {ch(U'中')}},
      {"😀", {ch(U'😀')}},
      {"\r", {key(Key::Enter)}},
      {"\n", {key(Key::Enter)}},
      {"\t", {key(Key::Tab)}},
      {"\x7f", {key(Key::Backspace)}},
      {"\x08", {key(Key::Backspace)}},
      {"\x01", {ch('a', kCtrl)}},
      {"\x03", {ch('c', kCtrl)}},
      {"\x1a", {ch('z', kCtrl)}},
      {std::string(1, '\0'), {ch(' ', kCtrl)}},
      {"\x1c", {ch('\\', kCtrl)}},
      // Invalid UTF-8 becomes U+FFFD and does not eat the next character.
      {"\xff", {ch(U'\uFFFD')}},
      {"\xc3(", {ch(U'\uFFFD'), ch('(')}},
      {"\xed\xa0\x80", {ch(U'\uFFFD'), ch(U'\uFFFD'), ch(U'\uFFFD')}},
      // xterm / VT220 CSI cursor and editing keys.
      {"\x1b[A", {key(Key::Up)}},
      {"\x1b[B", {key(Key::Down)}},
      {"\x1b[C", {key(Key::Right)}},
      {"\x1b[D", {key(Key::Left)}},
      {"\x1b[H", {key(Key::Home)}},
      {"\x1b[F", {key(Key::End)}},
      {"\x1b[1~", {key(Key::Home)}},
      {"\x1b[2~", {key(Key::Insert)}},
      {"\x1b[3~", {key(Key::Delete)}},
      {"\x1b[4~", {key(Key::End)}},
      {"\x1b[5~", {key(Key::PageUp)}},
      {"\x1b[6~", {key(Key::PageDown)}},
      {"\x1b[Z", {key(Key::BackTab, kShift)}},
      // Modifier forms.
      {"\x1b[1;5A", {key(Key::Up, kCtrl)}},
      {"\x1b[1;2B", {key(Key::Down, kShift)}},
      {"\x1b[1;3C", {key(Key::Right, kAlt)}},
      {"\x1b[1;8D", {key(Key::Left, {.shift = true, .ctrl = true, .alt = true})}},
      {"\x1b[3;5~", {key(Key::Delete, kCtrl)}},
      {"\x1b[1;2P", {fn(1, kShift)}},
      {"\x1b[15;5~", {fn(5, kCtrl)}},
      // Function keys.
      {"\x1bOP", {fn(1)}},
      {"\x1bOQ", {fn(2)}},
      {"\x1bOR", {fn(3)}},
      {"\x1bOS", {fn(4)}},
      {"\x1b[11~", {fn(1)}},
      {"\x1b[12~", {fn(2)}},
      {"\x1b[13~", {fn(3)}},
      {"\x1b[14~", {fn(4)}},
      {"\x1b[15~", {fn(5)}},
      {"\x1b[17~", {fn(6)}},
      {"\x1b[18~", {fn(7)}},
      {"\x1b[19~", {fn(8)}},
      {"\x1b[20~", {fn(9)}},
      {"\x1b[21~", {fn(10)}},
      {"\x1b[23~", {fn(11)}},
      {"\x1b[24~", {fn(12)}},
      // SS3 application-mode keys.
      {"\x1bOA", {key(Key::Up)}},
      {"\x1bOD", {key(Key::Left)}},
      {"\x1bOH", {key(Key::Home)}},
      {"\x1bOF", {key(Key::End)}},
      {"\x1bOM", {key(Key::Enter)}},
      {"\x1bO5A", {key(Key::Up, kCtrl)}},
      // rxvt.
      {"\x1b[7~", {key(Key::Home)}},
      {"\x1b[8~", {key(Key::End)}},
      {"\x1b[2^", {key(Key::Insert, kCtrl)}},
      {"\x1b[3$", {key(Key::Delete, kShift)}},
      {"\x1b[5@", {key(Key::PageUp, {.shift = true, .ctrl = true})}},
      {"\x1b[11^", {fn(1, kCtrl)}},
      {"\x1b[a", {key(Key::Up, kShift)}},
      {"\x1bOd", {key(Key::Left, kCtrl)}},
      // Linux console.
      {"\x1b[[A", {fn(1)}},
      {"\x1b[[B", {fn(2)}},
      {"\x1b[[E", {fn(5)}},
      // Alt as an Esc prefix.
      {"\x1bx", {ch('x', kAlt)}},
      {"\x1b\x7f", {key(Key::Backspace, kAlt)}},
      {"\x1b\r", {key(Key::Enter, kAlt)}},
      {"\x1b\x01", {ch('a', {.ctrl = true, .alt = true})}},
      {"\x1bé", {ch(U'é', kAlt)}},
      // An Esc before another Esc or a whole sequence is a key of its own.
      {"\x1b\x1b[A", {key(Key::Esc), key(Key::Up)}},
      {"\x1b\x1b[3~", {key(Key::Esc), key(Key::Delete)}},
      {"\x1b\x1bOS", {key(Key::Esc), fn(4)}},
      {"\x1b\x1b", {key(Key::Esc), key(Key::Esc)}},
      {"\x1b\x1bx", {key(Key::Esc), ch('x', kAlt)}},
      {"\x1b\x1b\x1b", {key(Key::Esc), key(Key::Esc), key(Key::Esc)}},
      // Other encodings of modified keys.
      {"\x1b[27;5;99~", {ch('c', kCtrl)}},
      {"\x1b[99;5u", {ch('c', kCtrl)}},
      {"\x1b[13;2u", {key(Key::Enter, kShift)}},
      // Unknown sequences are swallowed whole, the keys around them kept.
      {"\x1b[99~", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[<0;10;20M", {}},
      {"\x1b[I", {}},
      {"a\x1b[200~b", {ch('a'), ch('b')}},
      {"\x1b[1;5X", {}},
      {"\x1b[?1;2$y", {}},  // a mode report: '$' is an intermediate byte here
      {"\x1b[1;2$p", {}},
      {"\x1bOz", {}},
      {"\x1b[[Z", {}},
      // A sequence cut short by a byte that cannot be part of it drops its beginning only.
      {"\x1b[1;\r", {key(Key::Enter)}},
      {"\x1b[1 2x", {ch('2'), ch('x')}},
      // Over-long sequences yield nothing, however they end; what follows them is kept.
      {"\x1b[" + std::string(70, '5') + "'12x", {ch('1'), ch('2'), ch('x')}},
      {"\x1b[" + std::string(70, '0') + "1~q", {ch('q')}},
      {"\x1b[" + std::string(70, '3') + "$q", {ch('q')}},
      {"\x1b[" + std::string(70, ';') + "$qx", {ch('x')}},
      {"\x1b[" + std::string(70, '1') + "\x1b[A", {key(Key::Up)}},
      {"\x1b[" + std::string(60, '0') + "1~", {key(Key::Home)}},
      // Control characters are never typed: C1 controls in UTF-8 are dropped.
      {"\xc2\x85", {}},
      {"\xc2\x9b", {}},
      {"a\xc2\x9b[Ab", {ch('a'), ch('['), ch('A'), ch('b')}},
      {"\x1b\xc2\x85q", {ch('q')}},
      {"\xc2\xa0", {ch(U'\u00A0')}},
      // Several keys in one read.
      {"ab\x1b[Aq", {ch('a'), ch('b'), key(Key::Up), ch('q')}},
  };
  return cases;
}

TEST(KeyDecoder, DecodesSequencesOfCommonTerminals) {
  for (const auto& c : table()) {
    EXPECT_EQ(decode(c.bytes), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
  }
}

// `bytes` cut into `pieces`, each arriving well within the Esc timeout of the one before.
std::vector<KeyEvent> decode_pieces(const std::vector<std::string_view>& pieces) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  auto since = milliseconds(1000);
  for (auto piece : pieces) {
    for (auto& e : d.feed(piece, since)) out.push_back(e);
    since = milliseconds(1);
  }
  for (auto& e : d.timeout(milliseconds(1000))) out.push_back(e);
  EXPECT_FALSE(d.pending());
  return out;
}

TEST(KeyDecoder, KeysDoNotDependOnHowReadsSplitTheBytes) {
  std::vector<Case> cases = table();
  // A few bursts as fast typing, a paste or a slow link deliver them.
  cases.push_back({"\x1b\x1b[3~\x1bOP\x1bx\x1b[" + std::string(80, '2') + "~\xc2\x85中\x1b\x1b",
                   {key(Key::Esc), key(Key::Delete), fn(1), ch('x', kAlt), ch(U'中'), key(Key::Esc),
                    key(Key::Esc)}});
  for (const auto& c : cases) {
    std::string_view whole = c.bytes;
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      EXPECT_EQ(decode_pieces({whole.substr(0, cut), whole.substr(cut)}), c.keys)
          << "bytes: " << testing::PrintToString(c.bytes) << ", cut after " << cut;
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < whole.size(); ++i) bytes.push_back(whole.substr(i, 1));
    EXPECT_EQ(decode_pieces(bytes), c.keys)
        << "bytes: " << testing::PrintToString(c.bytes) << ", byte by byte";
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b", milliseconds(500)).empty());
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(d.timeout(milliseconds(49)).empty());
  EXPECT_EQ(d.timeout(milliseconds(50)), std::vector<KeyEvent>{key(Key::Esc)});
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, EscFollowedQuicklyIsAPrefixButLateIsAKey) {
  KeyDecoder quick;
  EXPECT_TRUE(quick.feed("\x1b", milliseconds(500)).empty());
  EXPECT_EQ(quick.feed("x", milliseconds(5)), std::vector<KeyEvent>{ch('x', kAlt)});

  KeyDecoder late;
  EXPECT_TRUE(late.feed("\x1b", milliseconds(500)).empty());
  EXPECT_EQ(late.feed("x", milliseconds(80)), (std::vector<KeyEvent>{key(Key::Esc), ch('x')}));
}

TEST(KeyDecoder, SequencesSplitAcrossReadsJoin) {
  const std::string whole = "\x1b[15;5~\x1bOP中\x1b[[C";
  const std::vector<KeyEvent> expected = {fn(5, kCtrl), fn(1), ch(U'中'), fn(3)};
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    KeyDecoder d;
    auto out = d.feed(std::string_view(whole).substr(0, cut), milliseconds(500));
    for (auto& e : d.feed(std::string_view(whole).substr(cut), milliseconds(2))) out.push_back(e);
    EXPECT_EQ(out, expected) << "cut at " << cut;
    EXPECT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, UnfinishedSequencesSettleAfterTheTimeout) {
  struct Settle {
    std::string bytes;
    std::vector<KeyEvent> keys;
  };
  const std::vector<Settle> cases = {
      {"\x1b[", {ch('[', kAlt)}},    {"\x1bO", {ch('O', kAlt)}}, {"\x1b[1;5", {}}, {"\x1b[[", {}},
      {"\xe4\xb8", {ch(U'\uFFFD')}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    EXPECT_TRUE(d.feed(c.bytes, milliseconds(500)).empty()) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(d.timeout(milliseconds(60)), c.keys) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, OverlongSequenceIsDroppedWithoutLeakingCharacters) {
  KeyDecoder d;
  std::string flood = "\x1b[" + std::string(500, '1');
  EXPECT_TRUE(d.feed(flood, milliseconds(500)).empty());
  EXPECT_TRUE(d.feed(std::string(300, ';') + "~", milliseconds(1)).empty());
  EXPECT_EQ(d.feed("q", milliseconds(1)), std::vector<KeyEvent>{ch('q')});

  // An over-long sequence left unfinished ends with the timeout, like a short one.
  KeyDecoder cut;
  EXPECT_TRUE(cut.feed("\x1b[" + std::string(100, '1'), milliseconds(500)).empty());
  EXPECT_TRUE(cut.pending());
  EXPECT_TRUE(cut.timeout(milliseconds(60)).empty());
  EXPECT_FALSE(cut.pending());
  EXPECT_EQ(cut.feed("1q", milliseconds(1)), (std::vector<KeyEvent>{ch('1'), ch('q')}));
}

TEST(KeyDecoder, DescribesKeysForMessages) {
  EXPECT_EQ(describe(fn(5, {.ctrl = true, .alt = true})), "Ctrl+Alt+F5");
  EXPECT_EQ(describe(key(Key::Up, kShift)), "Shift+Up");
  EXPECT_EQ(describe(ch('q')), "Char(q)");
  EXPECT_EQ(describe(ch(U'é')), "Char(U+00E9)");
}

}  // namespace
}  // namespace kel::tui
