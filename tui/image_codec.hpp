// Decoding pictures (PNG, JPEG, GIF, WebP and BMP) from bytes in memory, the format told by the
// leading bytes; and encoding them as PNG.
//
// The bytes come from files and S3 objects, so they are outside input: only decoders that are
// fuzzed upstream (libpng, libjpeg-turbo, giflib, libwebp) and our own bounds-checked BMP reader
// ever see them, and every picture is measured before any pixel memory is taken.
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

// Bytes in, a picture or an error out: "Failed to decode image" with the reason as its cause.
// Safe to call with any bytes at all, from any thread.
Result<Picture> decode_image(std::span<const uint8_t> bytes);
Result<std::vector<uint8_t>> encode_png(const Picture& picture);

}  // namespace kel::tui
