// UTF-8 helpers shared by every layer: validation, lossy conversion, character counts and the
// full Unicode lower-case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Number of characters (code points) of a UTF-8 text.
std::size_t char_count(std::string_view utf8);

// Byte offset of the character at index `chars`, or the text's size when beyond its end.
std::size_t byte_offset_of_char(std::string_view utf8, std::size_t chars);

// The length of the longest prefix of at most `max` bytes that ends between two characters:
// a well-formed multi-byte sequence is kept whole or left out, and ill-formed bytes count one
// each, so any bytes get a cut that is a prefix of them.
std::size_t utf8_prefix_length(std::string_view bytes, std::size_t max);

// Full Unicode lower-case mapping of a whole text: "İ" becomes "i̇" and a capital sigma at the
// end of a word becomes "ς". Ill-formed bytes pass through unchanged.
std::string to_lower(std::string_view utf8);

// The text without the white space at both ends.
std::string_view trim(std::string_view s);
// True when the text is empty or white space only.
inline bool is_blank(std::string_view s) {
  return trim(s).empty();
}

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace kel::text
