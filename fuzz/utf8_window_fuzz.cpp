// The UTF-8 window of the text preview. Any bytes: what comes out is valid UTF-8. Valid text
// cut into a window anywhere: the window is never refused, and it is the cut text with only
// the characters the cut broke left out at its two ends.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "operations/preview/file_loader.hpp"
#include "platform/text.hpp"

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::Choices choose(kel::fuzz::as_text(data, size));
  uint32_t first = choose.below(0x10000);
  uint32_t last = choose.below(0x10000);
  std::string_view text = choose.rest();

  bool starts = (first & 1) != 0, ends = (last & 1) != 0;
  auto any = kel::utf8_window(text, starts, ends);
  if (any) KEL_FUZZ_CHECK(kel::text::is_valid_utf8(*any));
  if (starts && ends && kel::text::is_valid_utf8(text)) KEL_FUZZ_CHECK(any == std::string(text));

  if (!kel::text::is_valid_utf8(text)) return 0;
  std::size_t a = first % (text.size() + 1), b = last % (text.size() + 1);
  if (a > b) std::swap(a, b);
  auto window = kel::utf8_window(text.substr(a, b - a), a == 0, b == text.size());
  KEL_FUZZ_CHECK(window.has_value());
  // Whole characters only: from the first character that starts inside the window to the end
  // of the last one that ends inside it.
  std::size_t from = a, to = b;
  while (from < text.size() && is_continuation(text[from])) ++from;
  while (to < text.size() && to > 0 && is_continuation(text[to])) --to;
  std::string expected = from < to ? std::string(text.substr(from, to - from)) : std::string();
  KEL_FUZZ_CHECK(*window == expected);
  return 0;
}
