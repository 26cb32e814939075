// The picture decoders behind kel's wrapper, fed bytes of any format. A decoded picture keeps
// within the pixel cap and holds exactly its pixels; a small one goes through the PNG encoder
// and decodes back to the same pixels.
#include <span>

#include "fuzz/fuzz_support.hpp"
#include "tui/image_codec.hpp"

namespace {

// Encoding is the slow half; pictures above this are only decoded.
constexpr uint64_t kMaxRoundTripPixels = 256 * 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto picture = kel::tui::decode_image(std::span<const uint8_t>(data, size));
  if (!picture) return 0;
  uint64_t pixels = uint64_t{picture->width} * picture->height;
  KEL_FUZZ_CHECK(picture->width > 0 && picture->height > 0);
  KEL_FUZZ_CHECK(pixels <= kel::tui::kMaxPicturePixels);
  KEL_FUZZ_CHECK(picture->rgba.size() == pixels * 4);
  if (pixels > kMaxRoundTripPixels) return 0;
  auto png = kel::tui::encode_png(*picture);
  KEL_FUZZ_CHECK(png.has_value());
  auto again = kel::tui::decode_image(*png);
  KEL_FUZZ_CHECK(again.has_value());
  KEL_FUZZ_CHECK(again->width == picture->width && again->height == picture->height);
  KEL_FUZZ_CHECK(again->rgba == picture->rgba);
  return 0;
}
