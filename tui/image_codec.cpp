// Picture decoding through stb_image and libwebp, PNG encoding through stb_image_write.
#include "tui/image_codec.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <memory>

namespace kel::tui {

namespace {

Error stb_error() {
  const char* reason = stbi_failure_reason();
  return Error(reason ? reason : "unknown image format");
}

bool is_webp(std::span<const uint8_t> b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

Result<> check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fail("Failed to decode image", Error("empty picture"));
  if (width * height > kMaxPicturePixels) {
    return fail("Failed to decode image", Error("picture too large"));
  }
  return {};
}

Result<Picture> decode_webp(std::span<const uint8_t> bytes) {
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) {
    return fail("Failed to decode image", Error("invalid WebP data"));
  }
  if (auto r = check_size(static_cast<uint64_t>(w), static_cast<uint64_t>(h)); !r) {
    return fail(r.error());
  }
  std::unique_ptr<uint8_t, void (*)(void*)> pixels(
      WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h), WebPFree);
  if (!pixels) return fail("Failed to decode image", Error("invalid WebP data"));
  Picture p{static_cast<uint32_t>(w), static_cast<uint32_t>(h), {}};
  p.rgba.assign(pixels.get(), pixels.get() + size_t{p.width} * p.height * 4);
  return p;
}

}  // namespace

Result<Picture> decode_image(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return fail("Failed to decode image", Error("no data"));
  if (is_webp(bytes)) return decode_webp(bytes);
  if (bytes.size() > INT_MAX) return fail("Failed to decode image", Error("picture too large"));
  int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &channels)) {
    return fail("Failed to decode image", stb_error());
  }
  if (auto r = check_size(static_cast<uint64_t>(w), static_cast<uint64_t>(h)); !r) {
    return fail(r.error());
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(bytes.data(), len, &w, &h, &channels, 4), stbi_image_free);
  if (!pixels) return fail("Failed to decode image", stb_error());
  Picture p{static_cast<uint32_t>(w), static_cast<uint32_t>(h), {}};
  p.rgba.assign(pixels.get(), pixels.get() + size_t{p.width} * p.height * 4);
  return p;
}

Result<std::vector<uint8_t>> encode_png(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > INT_MAX / 4 ||
      picture.height > INT_MAX ||
      picture.rgba.size() < uint64_t{picture.width} * picture.height * 4) {
    return fail("Failed to encode PNG", Error("invalid picture"));
  }
  std::vector<uint8_t> out;
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<uint8_t*>(data);
    static_cast<std::vector<uint8_t>*>(context)->insert(
        static_cast<std::vector<uint8_t>*>(context)->end(), bytes, bytes + size);
  };
  int ok = stbi_write_png_to_func(append, &out, static_cast<int>(picture.width),
                                  static_cast<int>(picture.height), 4, picture.rgba.data(),
                                  static_cast<int>(picture.width * 4));
  if (!ok) return fail("Failed to encode PNG", Error("the encoder gave up"));
  return out;
}

}  // namespace kel::tui
