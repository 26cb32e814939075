// UTF-8 decoding and the lower-case mapping, on top of utf8proc's case tables.
#include "platform/text.hpp"

#include <utf8proc.h>

#include <array>
#include <optional>

namespace kel::text {

namespace {

// Written by to_utf8_lossy for each ill-formed unit: EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed sequence at `i`; none (and len 1) when the bytes there are ill-formed.
std::optional<char32_t> decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Lead bytes: C2–DF start two bytes, E0–EF three, F0–F4 four; C0, C1, F5–FF and stray
  // continuation bytes are ill-formed alone.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  std::size_t need;
  char32_t cp;
  // Only the second byte gets narrower bounds: A0+ after E0 and 90+ after F0 rule out overlong
  // forms, at most 9F after ED rules out surrogates, at most 8F after F4 stays below U+110000.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // On a truncated or bad continuation, `len` covers the lead and the continuations already
    // accepted; the offending byte starts the next unit. E2 82 41 gives len 2, then 'A'.
    if (i + k >= s.size()) {
      len = k;
      return std::nullopt;
    }
    unsigned char cc = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) {
      len = k;
      return std::nullopt;
    }
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = need + 1;
  return cp;
}

// A letter in Lu, Ll or Lt, or any code point whose lower or upper mapping differs from itself.
bool is_cased_letter(char32_t cp) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
         cat == UTF8PROC_CATEGORY_LT ||
         utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp) ||
         utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)) != static_cast<utf8proc_int32_t>(cp);
}

// Marks, format characters, modifier letters and symbols, and the listed punctuation, which the
// sigma rule steps over when looking for neighbouring letters.
bool is_case_ignorable(char32_t cp) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
         cat == UTF8PROC_CATEGORY_SK || cp == U'\'' || cp == U'.' || cp == U':' || cp == 0x00AD ||
         cp == 0x2019;
}

}  // namespace

// One to four bytes by range; 0xFFFD gives EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (!decode_at(bytes, i, len)) return false;
    i += len;
  }
  return true;
}

// Example: "aé" (61 C3 A9) with max 2 gives 1, since the two-byte é would end at 3.
std::size_t utf8_prefix_length(std::string_view bytes, std::size_t max) {
  if (bytes.size() <= max) return bytes.size();
  std::size_t i = 0;
  while (i < max) {
    std::size_t len;
    // An ill-formed byte stands alone; the bytes after it start the next sequence.
    if (!decode_at(bytes, i, len)) len = 1;
    if (i + len > max) break;
    i += len;
  }
  return i;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len;
    // A well-formed sequence is copied as its own bytes; each ill-formed unit becomes one U+FFFD.
    if (auto cp = decode_at(bytes, i, len)) {
      out.append(bytes.substr(i, len));
    } else {
      append_utf8(out, kReplacement);
    }
    i += len;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  // Counts every byte that is not of the form 10xxxxxx, so on ill-formed text a stray continuation
  // byte adds nothing.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Returns the index of the lead byte numbered `chars`: "aéb" with chars 2 gives 3.
std::size_t byte_offset_of_char(std::string_view utf8, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == chars) return i;
      ++seen;
    }
  }
  return utf8.size();
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // Most names are ASCII: keep that path free of table lookups.
  for (; i < s.size() && static_cast<unsigned char>(s[i]) < 0x80; ++i) {
    char c = s[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  while (i < s.size()) {
    std::size_t len;
    auto cp = decode_at(s, i, len);
    if (!cp) {
      // The ill-formed unit is copied byte for byte, `len` bytes as decode_at measured it.
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (*cp == 0x0130) {  // capital I with dot above: the one unconditional two-letter mapping
      out += 'i';
      append_utf8(out, 0x0307);
    } else if (*cp == 0x03A3) {  // capital sigma: final form after a letter, not before one
      bool before = false, after = false;
      // Look back over case-ignorable characters for a cased letter.
      for (std::size_t j = i; j > 0;) {
        std::size_t k = j - 1;
        while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        std::size_t l;
        auto p = decode_at(s, k, l);
        if (!p) break;
        if (is_case_ignorable(*p)) {
          j = k;
          continue;
        }
        before = is_cased_letter(*p);
        break;
      }
      // The same search forward, starting just past the sigma.
      for (std::size_t j = i + len; j < s.size();) {
        std::size_t l;
        auto p = decode_at(s, j, l);
        if (!p) break;
        if (is_case_ignorable(*p)) {
          j += l;
          continue;
        }
        after = is_cased_letter(*p);
        break;
      }
      // "ΑΣ" becomes "ας" (letter before, none after); "ΣΑ" becomes "σα".
      append_utf8(out, before && !after ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(*cp))));
    }
    i += len;
  }
  return out;
}

}  // namespace kel::text
