// Decoding pictures (PNG, JPEG, GIF, BMP and the other formats of stb_image, and WebP) from
// bytes in memory, the format told by the leading bytes; and encoding them as PNG.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.hpp"
#include "tui/image.hpp"

namespace kel::tui {

// Pictures above this many pixels (256 MiB of RGBA) are refused before they are decoded, so a
// small file that unpacks into a huge picture cannot exhaust memory.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;

Result<Picture> decode_image(std::span<const uint8_t> bytes);
Result<std::vector<uint8_t>> encode_png(const Picture& picture);

}  // namespace kel::tui
