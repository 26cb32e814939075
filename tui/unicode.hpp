// UTF-8 decoding, display widths and grapheme clusters, with every control character made
// harmless: text from files, keys and servers never reaches the terminal as a control sequence
// or a bidirectional override.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::tui {

inline constexpr char32_t kReplacement = U'\uFFFD';

// C0 controls, DEL and C1 controls.
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// The bidirectional embeddings, overrides and isolates (and their pops): a terminal that
// applies them would draw "evil\u202Etxt.exe" as "evilexe.txt".
constexpr bool is_bidi_control(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// What a cell never shows as itself: it gets U+FFFD, one cell wide, instead.
constexpr bool is_unsafe_to_draw(char32_t c) {
  return is_control(c) || is_bidi_control(c);
}

// Decodes one scalar value at `pos` and advances past it. An invalid or cut sequence yields
// U+FFFD and advances past its longest valid-looking prefix (at least one byte).
char32_t decode_utf8(std::string_view text, size_t& pos);
// The length a lead byte announces (1 to 4), or 0 for a byte that cannot start a sequence.
size_t utf8_sequence_length(unsigned char lead);
void append_utf8(std::string& out, char32_t c);

// Walks the grapheme clusters of a text. Each cluster comes with its width in cells: 1 or 2,
// or 0 for marks with nothing to join (a combining mark at the very start). Characters that are
// unsafe to draw and invalid bytes come out as U+FFFD; a cluster keeps at most 32 bytes, further
// marks are dropped so that no single cell grows without bound.
class GraphemeReader {
 public:
  explicit GraphemeReader(std::string_view text) : text_(text) {}
  // False at the end; otherwise `cluster` stays valid until the next call.
  bool next(std::string_view& cluster, unsigned& width);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::string cluster_;
  int32_t break_state_ = 0;
  char32_t held_ = 0;  // the first scalar of the next cluster, already read
  bool has_held_ = false;
};

// Cells that `text` takes when written into a buffer.
size_t display_width(std::string_view text);

// `text` with each tab replaced by blanks up to the next multiple of `tab_width` columns
// (counted in cells from the start of the text or of its last line feed).
std::string expand_tabs(std::string_view text, unsigned tab_width = 8);

}  // namespace kel::tui
