// UTF-8 and grapheme handling on top of utf8proc.
#include "tui/unicode.hpp"

#include <utf8proc.h>

namespace kel::tui {

namespace {

constexpr size_t kMaxClusterBytes = 32;

bool is_continuation(unsigned char b) {
  return (b & 0xc0) == 0x80;
}

// ASCII skips the table lookup; control characters never get here because visible() has already
// replaced them. A negative width from utf8proc becomes 0 and anything above 2 is held at 2, so
// the result is always 0, 1 or 2.
unsigned char_width(char32_t c) {
  if (c < 0x80) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
  return w < 0 ? 0 : static_cast<unsigned>(w > 2 ? 2 : w);
}

char32_t visible(char32_t c) {
  return is_unsafe_to_draw(c) ? kReplacement : c;
}

}  // namespace

// Bytes 0x80 to 0xc1 (continuations, and leads of overlong two-byte forms) and 0xf5 upward (past
// U+10FFFF) give 0.
size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// pos must be below text.size(), because the lead byte is read without a check.
char32_t decode_utf8(std::string_view text, size_t& pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  size_t len = utf8_sequence_length(lead);
  if (len == 1) {
    ++pos;
    return lead;
  }
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  char32_t c = lead & (0xff >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    if (pos + i >= text.size()) {
      pos += i;
      return kReplacement;
    }
    auto b = static_cast<unsigned char>(text[pos + i]);
    // The second byte's range also rules out overlong forms, surrogates and values past U+10FFFF.
    bool ok = is_continuation(b);
    // E0 80 80 would be an overlong U+0000 and ED A0 80 the surrogate U+D800; both fail here.
    if (ok && i == 1) {
      if (lead == 0xe0) ok = b >= 0xa0;
      if (lead == 0xed) ok = b <= 0x9f;
      if (lead == 0xf0) ok = b >= 0x90;
      if (lead == 0xf4) ok = b <= 0x8f;
    }
    if (!ok) {
      // Only the bytes before the bad one are consumed, so that byte is decoded again as the next
      // lead.
      pos += i;
      return kReplacement;
    }
    // For "é", C3 A9: c starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
    c = (c << 6) | (b & 0x3f);
  }
  pos += len;
  return c;
}

// The byte count follows the value's range, so 0xE9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The scalar that ended one cluster is already decoded, so it waits in held_ and opens the next
// call. The fast path leaves cluster pointing into the text itself; otherwise cluster views
// cluster_, which the next call overwrites.
bool GraphemeReader::next(std::string_view& cluster, unsigned& width) {
  if (!has_held_) {
    if (pos_ >= text_.size()) return false;
    auto b = static_cast<unsigned char>(text_[pos_]);
    // Plain ASCII followed by ASCII is a cluster of its own; this keeps ordinary text cheap.
    if (b >= 0x20 && b < 0x7f &&
        (pos_ + 1 == text_.size() || static_cast<unsigned char>(text_[pos_ + 1]) < 0x80)) {
      cluster = text_.substr(pos_, 1);
      width = 1;
      ++pos_;
      break_state_ = 0;
      return true;
    }
    held_ = visible(decode_utf8(text_, pos_));
  }
  has_held_ = false;
  char32_t first = held_;
  cluster_.clear();
  append_utf8(cluster_, first);
  char32_t prev = first;
  break_state_ = 0;
  while (pos_ < text_.size()) {
    char32_t c = visible(decode_utf8(text_, pos_));
    // utf8proc decides each boundary from the previous scalar and the carried break state. That
    // state was reset above, so no earlier cluster affects this one.
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(c), &break_state_)) {
      held_ = c;
      has_held_ = true;
      break;
    }
    std::string enc;
    append_utf8(enc, c);
    // Past the byte cap the scalar is dropped but pos_ has already moved on, so the rest of an
    // over-long cluster is still consumed.
    if (cluster_.size() + enc.size() <= kMaxClusterBytes) cluster_ += enc;
    prev = c;
  }
  cluster = cluster_;
  // Only the first scalar sets the width: "e" plus an accent is 1 cell, and a lone leading accent
  // is 0.
  width = char_width(first);
  return true;
}

size_t display_width(std::string_view text) {
  GraphemeReader reader(text);
  std::string_view cluster;
  unsigned width = 0;
  size_t total = 0;
  while (reader.next(cluster, width)) total += width;
  return total;
}

std::string expand_tabs(std::string_view text, unsigned tab_width) {
  if (tab_width == 0) tab_width = 1;
  std::string out;
  out.reserve(text.size());
  size_t column = 0;
  size_t start = 0;
  // Text between tabs and line feeds is copied unchanged and measured with display_width, so a
  // wide character moves the column by 2.
  auto flush_run = [&](size_t end) {
    std::string_view run = text.substr(start, end - start);
    out += run;
    column += display_width(run);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      flush_run(i);
      // At column 2 with width 8, a tab gives 6 blanks; at column 8 it gives a full 8, so a tab
      // always moves at least one column.
      size_t blanks = tab_width - column % tab_width;
      out.append(blanks, ' ');
      column += blanks;
      start = i + 1;
    } else if (text[i] == '\n') {
      flush_run(i);
      out += '\n';
      column = 0;
      start = i + 1;
    }
  }
  flush_run(text.size());
  return out;
}

}  // namespace kel::tui
