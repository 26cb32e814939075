// Caret editing of one line of text, the caret counted in characters.
#pragma once

#include <cstddef>
#include <string>

namespace kel {

// Inserts at the caret (at the end when the caret lies beyond the text); the caret moves on.
void insert_char_at(std::string& text, std::size_t& cursor, char32_t ch);
// Removes the character at index `at` when there is one.
void remove_char_at(std::string& text, std::size_t at);

}  // namespace kel
