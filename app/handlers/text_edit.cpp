// Character-based insertion and removal in UTF-8 text.
#include "app/handlers/text_edit.hpp"

#include "platform/text.hpp"

namespace kel {

void insert_char_at(std::string& text, std::size_t& cursor, char32_t ch) {
  std::string encoded;
  text::append_utf8(encoded, ch);
  // The caret counts characters, so it becomes a byte offset before the whole encoded sequence is
  // inserted.
  text.insert(text::byte_offset_of_char(text, cursor), encoded);
  ++cursor;
}

void remove_char_at(std::string& text, std::size_t at) {
  std::size_t start = text::byte_offset_of_char(text, at);
  if (start >= text.size()) return;
  // The next character's offset marks the end, so every byte of a multibyte character is erased.
  std::size_t end = text::byte_offset_of_char(text, at + 1);
  text.erase(start, end - start);
}

}  // namespace kel
