// The key decoder against bytes in any split: the input's first bytes choose where the stream
// is cut into reads and how long each read waited. Reads that follow within the Esc timeout
// must decode as if they had come in one piece, and no control character may come out as a
// typed character.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "tui/keys.hpp"

namespace {

using kel::tui::Key;
using kel::tui::KeyDecoder;
using kel::tui::KeyEvent;
using std::chrono::milliseconds;

struct Read {
  std::string_view bytes;
  milliseconds gap;         // since the byte before
  bool poll_first = false;  // the event loop noticed the quiet time before the bytes came
};

void append(std::vector<KeyEvent>& out, std::vector<KeyEvent> events) {
  out.insert(out.end(), events.begin(), events.end());
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kel::fuzz::Choices choose(kel::fuzz::as_text(data, size));
  uint8_t plan_size = choose.byte();
  const std::string plan_bytes = choose.text(plan_size);
  kel::fuzz::Choices plan(plan_bytes);
  std::string_view stream = choose.rest();
  if (stream.size() > 4096) return 0;

  const milliseconds timeout = KeyDecoder::kEscTimeout;
  std::vector<Read> reads;
  for (std::size_t pos = 0; pos < stream.size();) {
    std::size_t len = 1 + plan.below(24);
    uint8_t kind = plan.byte();
    milliseconds gap{kind % 4 == 3 ? timeout.count() + plan.below(2000)
                                   : plan.below(timeout.count())};
    reads.push_back({stream.substr(pos, len), gap, (kind & 4) != 0});
    pos += len;
  }

  // The reference: every run of reads within the timeout of each other as one read.
  std::vector<KeyEvent> whole;
  {
    KeyDecoder decoder;
    for (std::size_t i = 0; i < reads.size();) {
      std::size_t j = i + 1;
      while (j < reads.size() && reads[j].gap < timeout) ++j;
      std::string_view group(
          reads[i].bytes.data(),
          static_cast<std::size_t>(reads[j - 1].bytes.data() + reads[j - 1].bytes.size() -
                                   reads[i].bytes.data()));
      append(whole, decoder.feed(group, reads[i].gap));
      i = j;
    }
    append(whole, decoder.timeout(timeout));
    KEL_FUZZ_CHECK(!decoder.pending());
  }

  std::vector<KeyEvent> split;
  {
    KeyDecoder decoder;
    for (const Read& r : reads) {
      if (r.poll_first) append(split, decoder.timeout(r.gap));
      append(split, decoder.feed(r.bytes, r.gap));
    }
    append(split, decoder.timeout(timeout));
    KEL_FUZZ_CHECK(!decoder.pending());
  }

  KEL_FUZZ_CHECK(split == whole);
  for (const KeyEvent& e : whole) {
    if (e.code.key != Key::Char) continue;
    if (is_control(e.code.ch)) std::fprintf(stderr, "typed: %s\n", kel::tui::describe(e).c_str());
    KEL_FUZZ_CHECK(!is_control(e.code.ch));
    KEL_FUZZ_CHECK(e.code.ch <= 0x10FFFF && !(e.code.ch >= 0xD800 && e.code.ch <= 0xDFFF));
  }
  return 0;
}
