// The decoder of each picture format behind decode_image, and the checks they share. Each
// takes bytes that start with its format's signature and fails with the bare reason.
#pragma once

#include <cstdint>
#include <span>

#include "platform/error.hpp"
#include "tui/image.hpp"

namespace kel::tui::formats {

// Refuses an empty picture and one above kMaxPicturePixels.
Result<> check_size(uint64_t width, uint64_t height);

// A picture of the size, transparent black, once its size passed check_size.
Result<Picture> blank_picture(uint64_t width, uint64_t height);

Result<Picture> decode_png(std::span<const uint8_t> bytes);
Result<Picture> decode_jpeg(std::span<const uint8_t> bytes);
Result<Picture> decode_gif(std::span<const uint8_t> bytes);
Result<Picture> decode_webp(std::span<const uint8_t> bytes);
Result<Picture> decode_bmp(std::span<const uint8_t> bytes);

}  // namespace kel::tui::formats
