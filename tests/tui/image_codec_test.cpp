// Picture decoding by leading bytes: round trips of small pictures of every format made here
// (PNG, JPEG, GIF, WebP still and animated, BMP of 8, 24 and 32 bits from the bottom and from the
// top), hostile and broken inputs refused cleanly, headers alone refused before any memory the
// size of their picture is taken, and PNG encoding.
#include "tui/image_codec.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "fuzz/alloc_meter.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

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

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF), put16(b, at + 2, v >> 16);
}

// A BMP of the picture with a 40-byte header; 8 bits take the colours of a grey palette
// from the red channel.
Bytes bmp_of(const Picture& p, int bits, bool top_down) {
  const uint32_t stride = (p.width * bits + 31) / 32 * 4;
  const uint32_t palette = bits == 8 ? 256 * 4 : 0;
  const uint32_t offset = 54 + palette;
  Bytes b(offset + size_t{stride} * p.height);
  b[0] = 'B', b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, offset);
  put32(b, 14, 40);
  put32(b, 18, p.width);
  put32(b, 22, top_down ? static_cast<uint32_t>(-static_cast<int32_t>(p.height)) : p.height);
  put16(b, 26, 1);
  put16(b, 28, static_cast<uint32_t>(bits));
  for (uint32_t i = 0; i < palette / 4; ++i) {
    b[54 + i * 4] = b[55 + i * 4] = b[56 + i * 4] = static_cast<uint8_t>(i);
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    uint8_t* row = &b[offset + size_t{top_down ? y : p.height - 1 - y} * stride];
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgba[(size_t{y} * p.width + x) * 4];
      if (bits == 8) {
        row[x] = px[0];
      } else {
        uint8_t* o = row + x * (bits / 8);
        o[0] = px[2], o[1] = px[1], o[2] = px[0];
        if (bits == 32) o[3] = px[3];
      }
    }
  }
  return b;
}

Bytes jpeg_of(const Picture& p) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    auto* row = const_cast<JSAMPROW>(&p.rgba[size_t{c.next_scanline} * p.width * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

// WebP that keeps the colour of transparent pixels too: lossless, or lossy colours with a
// lossless alpha plane (which goes into a chunk of its own before the frame's).
Bytes webp_of(const Picture& p, bool lossless = true) {
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return {};
  config.lossless = lossless ? 1 : 0;
  config.alpha_quality = 100;
  config.exact = 1;
  pic.use_argb = 1;
  pic.width = static_cast<int>(p.width);
  pic.height = static_cast<int>(p.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  Bytes out;
  if (WebPPictureImportRGBA(&pic, p.rgba.data(), static_cast<int>(p.width * 4)) &&
      WebPEncode(&config, &pic)) {
    out.assign(writer.mem, writer.mem + writer.size);
  }
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return out;
}

void put24(Bytes& b, uint32_t v) {
  b.insert(b.end(),
           {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
}

// A RIFF chunk: its type, its size, its data and the byte that pads it to an even length.
Bytes riff_chunk(const char* type, const Bytes& data) {
  Bytes out(type, type + 4);
  put24(out, static_cast<uint32_t>(data.size()));
  out.push_back(static_cast<uint8_t>(data.size() >> 24));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

Bytes riff_webp(const Bytes& chunks) {
  Bytes body{'W', 'E', 'B', 'P'};
  body.insert(body.end(), chunks.begin(), chunks.end());
  return riff_chunk("RIFF", body);
}

// The VP8L chunk of a simple lossless file (the one chunk after the RIFF header).
Bytes vp8l_chunk(const Bytes& webp) {
  return Bytes(webp.begin() + 12, webp.end());
}

// An animation on a canvas of w x h whose frames are the given VP8L chunks, each of w x h.
Bytes animated_webp(uint32_t w, uint32_t h, const std::vector<Bytes>& frames) {
  Bytes vp8x{0x02, 0, 0, 0};  // the animation flag
  put24(vp8x, w - 1);
  put24(vp8x, h - 1);
  Bytes chunks = riff_chunk("VP8X", vp8x);
  const Bytes anim = riff_chunk("ANIM", Bytes{0, 0, 0, 0, 0, 0});
  chunks.insert(chunks.end(), anim.begin(), anim.end());
  for (const Bytes& frame : frames) {
    Bytes anmf;
    put24(anmf, 0);  // x / 2
    put24(anmf, 0);  // y / 2
    put24(anmf, w - 1);
    put24(anmf, h - 1);
    put24(anmf, 100);  // milliseconds
    anmf.push_back(0);
    anmf.insert(anmf.end(), frame.begin(), frame.end());
    const Bytes chunk = riff_chunk("ANMF", anmf);
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  return riff_webp(chunks);
}

Bytes corpus_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(KEL_IMAGE_CORPUS) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CRC of a PNG chunk's type and data.
uint32_t png_crc(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

int append_gif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A GIF of `indices` (one per pixel) over a four-colour table, colour 3 transparent.
Bytes gif_of(uint32_t w, uint32_t h, const Bytes& indices, bool interlaced) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(w), static_cast<int>(h), 2, 0, map);
  GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, 3};
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), interlaced, nullptr);
  std::vector<uint32_t> order;
  if (interlaced) {
    for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
      for (uint32_t y = start; y < h; y += step) order.push_back(y);
    }
  } else {
    for (uint32_t y = 0; y < h; ++y) order.push_back(y);
  }
  for (uint32_t y : order) {
    EGifPutLine(gif, const_cast<GifPixelType*>(&indices[size_t{y} * w]), static_cast<int>(w));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(ImageCodec, LosslessFormatsRoundTripExactly) {
  const Picture p = gradient(7, 5);  // odd sizes exercise the row padding of BMP
  Picture with_alpha = p;
  with_alpha.rgba[3] = 0, with_alpha.rgba[7] = 128;
  Picture grey = p;
  for (size_t i = 0; i < grey.rgba.size(); i += 4)
    grey.rgba[i + 1] = grey.rgba[i + 2] = grey.rgba[i];

  const Bytes webp = webp_of(with_alpha);
  ASSERT_FALSE(webp.empty());
  auto png = encode_png(with_alpha);
  ASSERT_TRUE(png) << png.error().message();

  struct Case {
    std::string name;
    Bytes bytes;
    const Picture& expected;
  } cases[] = {
      {"png", *png, with_alpha},
      {"webp", webp, with_alpha},
      {"bmp 24 bottom-up", bmp_of(p, 24, false), p},
      {"bmp 24 top-down", bmp_of(p, 24, true), p},
      {"bmp 32 bottom-up", bmp_of(with_alpha, 32, false), with_alpha},
      {"bmp 32 top-down", bmp_of(with_alpha, 32, true), with_alpha},
      {"bmp 8 bottom-up", bmp_of(grey, 8, false), grey},
      {"bmp 8 top-down", bmp_of(grey, 8, true), grey},
  };
  for (const auto& c : cases) {
    auto d = decode_image(c.bytes);
    ASSERT_TRUE(d) << c.name << ": " << d.error().report();
    EXPECT_EQ(d->width, 7u) << c.name;
    EXPECT_EQ(d->height, 5u) << c.name;
    EXPECT_EQ(d->rgba, c.expected.rgba) << c.name;
  }
}

// Lossy colours with an alpha plane: the frame is the alpha chunk and the one after it.
TEST(ImageCodec, LossyWebpKeepsItsAlphaPlane) {
  Picture p = gradient(16, 8);
  for (size_t i = 0; i < 16 * 8; ++i) p.rgba[i * 4 + 3] = static_cast<uint8_t>(i % 3 * 127);
  const Bytes webp = webp_of(p, false);
  ASSERT_FALSE(webp.empty());
  ASSERT_NE(std::string(webp.begin(), webp.end()).find("ALPH"), std::string::npos);
  auto d = decode_image(webp);
  ASSERT_TRUE(d) << d.error().report();
  ASSERT_EQ(d->width, 16u);
  ASSERT_EQ(d->height, 8u);
  for (size_t i = 0; i < 16 * 8; ++i) EXPECT_EQ(d->rgba[i * 4 + 3], p.rgba[i * 4 + 3]) << i;
}

// An animation shows its first frame, at that frame's own size.
TEST(ImageCodec, AnimatedWebpGivesItsFirstFrame) {
  const Picture first = gradient(3, 2);
  Picture second = first;
  for (auto& v : second.rgba) v = static_cast<uint8_t>(255 - v);
  for (size_t i = 3; i < second.rgba.size(); i += 4) second.rgba[i] = 255;
  const Bytes a = webp_of(first), b = webp_of(second);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto d = decode_image(animated_webp(3, 2, {vp8l_chunk(a), vp8l_chunk(b)}));
  ASSERT_TRUE(d) << d.error().report();
  EXPECT_EQ(d->width, 3u);
  EXPECT_EQ(d->height, 2u);
  EXPECT_EQ(d->rgba, first.rgba);
}

// A header alone, whatever size it declares (2^26 pixels here, 256 MiB of picture), is refused
// with its decoder's reason before anything near the picture's size is taken: the whole decode
// holds a few kilobytes at most. The corpus inputs are those the fuzz replay bounds as well.
TEST(ImageCodec, AHeaderAloneCostsAFewKilobytes) {
  // The meter itself counts: a real 512 x 512 picture holds its 1 MiB of pixels.
  const bool metered = fuzz::AllocMeter::available();
  if (metered) {
    auto png = encode_png(gradient(512, 512));
    ASSERT_TRUE(png);
    fuzz::AllocMeter::start();
    auto d = decode_image(*png);
    const uint64_t peak = fuzz::AllocMeter::stop();
    ASSERT_TRUE(d);
    EXPECT_GE(peak, 512u * 512 * 4);
  }

  Bytes png_without_idat = corpus_file("png_header_and_idat_header_only");
  png_without_idat.resize(33);  // the signature and IHDR: IEND comes next
  const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  png_without_idat.insert(png_without_idat.end(), iend.begin(), iend.end());
  Bytes lossless_header = corpus_file("webp_vp8l_header_only");
  struct Case {
    std::string name;
    Bytes bytes;
    std::string cause;
  } cases[] = {
      {"WebP canvas without a frame", corpus_file("webp_vp8x_canvas_without_frame"),
       "invalid WebP data"},
      {"WebP lossless frame header alone", lossless_header, "WebP without image data"},
      {"animated WebP whose first frame is a header alone",
       animated_webp(8192, 8192, {vp8l_chunk(lossless_header)}), "WebP without image data"},
      {"PNG with the header of an IDAT and none of its data",
       corpus_file("png_header_and_idat_header_only"), "PNG without image data"},
      {"PNG without IDAT", png_without_idat, ""},
      {"JPEG up to its scan's header", corpus_file("jpeg_header_to_scan_only"),
       "JPEG without scan data"},
      {"GIF frame header alone", corpus_file("gif_frame_header_only"),
       "GIF data cannot hold the picture it declares"},
      {"BMP header alone", corpus_file("bmp_header_only"), "BMP data too short for its pixels"},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.bytes.size(), 12u) << c.name;
    fuzz::AllocMeter::start();
    auto d = decode_image(c.bytes);
    const uint64_t peak = fuzz::AllocMeter::stop();
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().message(), "Failed to decode image") << c.name;
    ASSERT_FALSE(d.error().causes().empty()) << c.name;
    if (!c.cause.empty()) {
      EXPECT_EQ(d.error().causes().front(), c.cause) << c.name;
    }
    if (metered) {
      EXPECT_LE(peak, 64u * 1024) << c.name;
    }
  }
  if (!metered) GTEST_SKIP() << "no allocation hooks in this build: memory not measured";
}

TEST(ImageCodec, ThirtyTwoBitBmpWithoutAlphaIsOpaque) {
  Picture p = gradient(3, 2);
  for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 0;  // what most writers leave
  auto d = decode_image(bmp_of(p, 32, false));
  ASSERT_TRUE(d) << d.error().report();
  for (size_t i = 0; i < d->rgba.size(); i += 4) {
    EXPECT_EQ(d->rgba[i + 3], 255);
    EXPECT_EQ(d->rgba[i], p.rgba[i]);
  }
}

TEST(ImageCodec, JpegDecodesNearItsSource) {
  // Smooth colours, which JPEG keeps well: red across, green down, blue fixed.
  Picture p{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      uint8_t* px = &p.rgba[(y * 16 + x) * 4];
      px[0] = static_cast<uint8_t>(100 + x * 4), px[1] = static_cast<uint8_t>(60 + y * 8);
      px[2] = 40, px[3] = 255;
    }
  }
  auto d = decode_image(jpeg_of(p));
  ASSERT_TRUE(d) << d.error().report();
  ASSERT_EQ(d->width, 16u);
  ASSERT_EQ(d->height, 8u);
  for (size_t i = 0; i < p.rgba.size(); ++i) {
    EXPECT_NEAR(d->rgba[i], p.rgba[i], 10) << i;  // lossy, but near
  }
}

TEST(ImageCodec, GifFirstFrameWithTransparencyAndInterlace) {
  // 3 x 10 so that every interlace pass holds rows.
  const uint32_t w = 3, h = 10;
  Bytes indices(w * h);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i / w + i) % 4);
  for (bool interlaced : {false, true}) {
    auto d = decode_image(gif_of(w, h, indices, interlaced));
    ASSERT_TRUE(d) << interlaced << ": " << d.error().report();
    ASSERT_EQ(d->width, w);
    ASSERT_EQ(d->height, h);
    const Bytes colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
    for (size_t i = 0; i < indices.size(); ++i) {
      EXPECT_EQ(Bytes(d->rgba.begin() + i * 4, d->rgba.begin() + i * 4 + 4), colours[indices[i]])
          << "pixel " << i << (interlaced ? " interlaced" : "");
    }
  }
  // A 1 x 1 GIF written by hand: its only pixel is colour 0 (red) of a two-colour table.
  const Bytes tiny = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0, 0, 0,   0,
                      0,   0x2c, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3b};
  auto t = decode_image(tiny);
  ASSERT_TRUE(t) << t.error().report();
  EXPECT_EQ(t->rgba, (Bytes{255, 0, 0, 255}));
}

TEST(ImageCodec, HostileAndBrokenInputFailsCleanly) {
  auto png = encode_png(gradient(4, 4));
  ASSERT_TRUE(png);
  Bytes truncated_png(png->begin(), png->begin() + static_cast<long>(png->size() / 2));
  // The same header claiming 10000 x 10000 pixels.
  Bytes huge_png = *png;
  for (int k : {16, 20})
    huge_png[k] = 0, huge_png[k + 1] = 0, huge_png[k + 2] = 0x27, huge_png[k + 3] = 0x10;
  const uint32_t crc = png_crc(&huge_png[12], 17);  // IHDR's type and its 13 bytes
  for (int k = 0; k < 4; ++k) huge_png[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  const Bytes jpeg = jpeg_of(gradient(64, 64));
  Bytes truncated_jpeg(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  Bytes bomb_bmp = from_hex("424d66000000000000003600000028000000040000000400800001001800");
  bomb_bmp.resize(54);
  Bytes rle_bmp = bmp_of(gradient(4, 4), 8, false);
  put32(rle_bmp, 30, 1);
  Bytes short_bmp = bmp_of(gradient(4, 4), 24, false);
  short_bmp.pop_back();
  const Bytes gif = gif_of(2, 2, Bytes{0, 1, 2, 3}, false);
  Bytes truncated_gif(gif.begin(), gif.end() - 6);
  // The frame's descriptor follows the header, the colour table and the control extension.
  constexpr size_t kFrame = 13 + 4 * 3 + 8;
  ASSERT_EQ(gif.at(kFrame), 0x2c);
  Bytes huge_frame_gif = gif;
  put16(huge_frame_gif, kFrame + 5, 8000);
  put16(huge_frame_gif, kFrame + 7, 8000);

  struct Case {
    std::string name;
    Bytes bytes;
    std::string cause;  // empty: any reason
  } cases[] = {
      {"nothing", {}, "no data"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "unknown image format"},
      {"9-byte JPEG with a broken Huffman table", from_hex("ffd8ffc43fff0062ff"), ""},
      {"11-byte PNM", from_hex("5036322032203232353232"), "unknown image format"},
      {"BMP declaring 4 x 8388612 pixels in 54 bytes", bomb_bmp,
       "BMP data too short for its pixels"},
      {"BMP one byte short", short_bmp, "BMP data too short for its pixels"},
      {"run-length BMP", rle_bmp, "unsupported BMP compression"},
      {"BMP header alone", from_hex("424d"), "truncated BMP header"},
      {"truncated PNG", truncated_png, ""},
      {"PNG declaring 10000 x 10000 pixels", huge_png, "picture too large"},
      {"truncated JPEG", truncated_jpeg, ""},
      {"truncated GIF", truncated_gif, ""},
      {"GIF signature alone", {'G', 'I', 'F', '8', '9', 'a'}, ""},
      {"GIF declaring an 8000 x 8000 frame in a few bytes", huge_frame_gif,
       "GIF data cannot hold the picture it declares"},
      {"truncated WebP",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0},
       "invalid WebP data"},
  };
  for (const auto& c : cases) {
    auto d = decode_image(c.bytes);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().message(), "Failed to decode image") << c.name;
    ASSERT_FALSE(d.error().causes().empty()) << c.name;
    if (!c.cause.empty()) {
      EXPECT_EQ(d.error().causes().front(), c.cause) << c.name;
    }
  }
}

// A logical screen that the data could never fill is not allocated: the frame comes alone.
TEST(ImageCodec, GifScreenLargerThanItsDataGivesTheFrame) {
  Bytes gif = gif_of(2, 2, Bytes{0, 1, 2, 0}, false);
  put16(gif, 6, 65535);
  put16(gif, 8, 1024);
  auto d = decode_image(gif);
  ASSERT_TRUE(d) << d.error().report();
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->height, 2u);
  EXPECT_EQ(d->rgba[0], 255);  // colour 0 is red
}

TEST(ImageCodec, EncodeRefusesAPictureWithoutItsPixels) {
  EXPECT_FALSE(encode_png(Picture{}));
  EXPECT_FALSE(encode_png(Picture{4, 4, std::vector<uint8_t>(10)}));
}

}  // namespace
}  // namespace kel::tui
