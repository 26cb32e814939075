// Picture decoding by leading bytes (PNG, BMP, JPEG, GIF, WebP), refusal of bad or huge
// input, and PNG encoding.
#include "tui/image_codec.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <cstdlib>

namespace kel::tui {
namespace {

using Bytes = std::vector<uint8_t>;

Picture gradient(uint32_t w, uint32_t h) {
  Picture p{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t i = 0; i < w * h; ++i) {
    p.rgba[i * 4 + 0] = static_cast<uint8_t>(i * 7);
    p.rgba[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    p.rgba[i * 4 + 2] = 40;
    p.rgba[i * 4 + 3] = 255;
  }
  return p;
}

void append(void* context, void* data, int size) {
  auto* bytes = static_cast<uint8_t*>(data);
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
}

TEST(ImageCodec, DecodesByTheLeadingBytes) {
  Picture p = gradient(8, 4);
  Bytes bmp, jpg;
  ASSERT_TRUE(stbi_write_bmp_to_func(append, &bmp, 8, 4, 4, p.rgba.data()));
  ASSERT_TRUE(stbi_write_jpg_to_func(append, &jpg, 8, 4, 4, p.rgba.data(), 95));
  uint8_t* webp_out = nullptr;
  size_t webp_size = WebPEncodeLosslessRGBA(p.rgba.data(), 8, 4, 8 * 4, &webp_out);
  ASSERT_GT(webp_size, 0u);
  Bytes webp(webp_out, webp_out + webp_size);
  WebPFree(webp_out);

  for (const Bytes* exact : {&bmp, &webp}) {
    auto d = decode_image(*exact);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->width, 8u);
    EXPECT_EQ(d->height, 4u);
    EXPECT_EQ(d->rgba, p.rgba);
  }
  auto j = decode_image(jpg);
  ASSERT_TRUE(j) << j.error().message();
  ASSERT_EQ(j->rgba.size(), p.rgba.size());
  EXPECT_NEAR(j->rgba[2], 40, 12);  // lossy, but near
  EXPECT_EQ(j->rgba[3], 255);
}

TEST(ImageCodec, DecodesAGif) {
  // A 1 x 1 GIF whose only pixel is colour 0 (red) of a two-colour table.
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0,   0,
                     0,   0x2c, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3b};
  auto d = decode_image(gif);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->rgba, (Bytes{255, 0, 0, 255}));
}

TEST(ImageCodec, RefusesBadTruncatedAndHugeInput) {
  auto png = encode_png(gradient(4, 4));
  ASSERT_TRUE(png);
  Bytes truncated(png->begin(), png->begin() + static_cast<long>(png->size() / 2));
  // The same header claiming 10000 x 10000 pixels, which the decoder itself would take on.
  Bytes huge = *png;
  for (int k : {16, 20}) {
    huge[k] = 0, huge[k + 1] = 0, huge[k + 2] = 0x27, huge[k + 3] = 0x10;
  }
  const std::vector<Bytes> bad = {{},
                                  {'h', 'e', 'l', 'l', 'o'},
                                  truncated,
                                  huge,
                                  {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0}};
  for (const auto& bytes : bad) {
    auto d = decode_image(bytes);
    ASSERT_FALSE(d) << bytes.size();
    EXPECT_EQ(d.error().message(), "Failed to decode image");
    EXPECT_FALSE(d.error().causes().empty());
  }
  EXPECT_EQ(decode_image(huge).error().causes(), std::vector<std::string>{"picture too large"});
}

TEST(ImageCodec, EncodeRefusesAPictureWithoutItsPixels) {
  EXPECT_FALSE(encode_png(Picture{}));
  EXPECT_FALSE(encode_png(Picture{4, 4, std::vector<uint8_t>(10)}));
}

}  // namespace
}  // namespace kel::tui
