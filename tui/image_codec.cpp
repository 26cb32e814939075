// The format dispatch, the size checks, PNG through libpng (both ways) and WebP through libwebp.
// Each decoder makes its pixel buffer only once the frame's own header is read and data for the
// frame is found: a header alone costs a few kilobytes, whatever size it declares.
#include "tui/image_codec.hpp"

#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "tui/image_formats.hpp"

namespace kel::tui {

namespace {

bool starts_with(std::span<const uint8_t> b, const char* sig, size_t at = 0) {
  size_t n = std::strlen(sig);
  return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// libpng reports failures through a callback that must not return; the message is kept in a
// fixed buffer so that reporting it allocates nothing.
struct PngWriter {
  std::vector<uint8_t> out;
  char message[128] = "the encoder gave up";
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, size_t size) {
  auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    writer->out.insert(writer->out.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

void on_png_flush(png_structp) {}

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Whether an IDAT chunk with at least one byte of its data lies in the bytes.
bool has_png_image_data(std::span<const uint8_t> bytes) {
  uint64_t at = 8;  // past the signature
  while (at + 8 <= bytes.size()) {
    const uint64_t length = big_endian32(bytes.data() + at);
    const uint8_t* type = bytes.data() + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0 && length > 0 && at + 8 < bytes.size()) return true;
    if (std::memcmp(type, "IEND", 4) == 0) return false;
    at += 12 + length;
  }
  return false;
}

// The RIFF header of a chunk, and what a lossless frame's header takes.
constexpr size_t kChunkHeader = 8, kLosslessHeader = 5;

}  // namespace

namespace formats {

Result<> check_size(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fail("empty picture");
  if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
      width * height > kMaxPicturePixels) {
    return fail("picture too large");
  }
  return {};
}

Result<Picture> blank_picture(uint64_t width, uint64_t height) {
  if (auto r = check_size(width, height); !r) return fail(r.error());
  return Picture{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                 std::vector<uint8_t>(width * height * 4)};
}

Result<Picture> decode_png(std::span<const uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  struct Release {
    png_image* image;
    ~Release() { png_image_free(image); }
  } release{&image};
  // This reads the chunks up to the first IDAT's header, no further.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(image.message);
  }
  if (!has_png_image_data(bytes)) return fail("PNG without image data");
  auto picture = blank_picture(image.width, image.height);
  if (!picture) return picture;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr)) {
    return fail(image.message);
  }
  return picture;
}

// The size comes from the first frame's own header (VP8 or VP8L, found through the RIFF
// chunks): the canvas of a VP8X header alone may be declared any size at no cost to the file.
// An animation gives its first frame.
Result<Picture> decode_webp(std::span<const uint8_t> bytes) {
  const WebPData data{bytes.data(), bytes.size()};
  struct Demuxer {
    WebPDemuxer* demux;
    ~Demuxer() { WebPDemuxDelete(demux); }
  } demuxer{WebPDemux(&data)};
  if (demuxer.demux == nullptr) return fail("invalid WebP data");
  WebPIterator frame{};
  struct Iterator {
    WebPIterator* it;
    ~Iterator() { WebPDemuxReleaseIterator(it); }
  } release{&frame};
  if (!WebPDemuxGetFrame(demuxer.demux, 1, &frame)) return fail("WebP without image data");
  const uint8_t* stream = frame.fragment.bytes;
  const size_t size = frame.fragment.size;
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(stream, size, &features) != VP8_STATUS_OK) return fail("invalid WebP data");
  // A lossy frame's header names its first partition, which must lie inside the chunk; a lossless
  // one must hold more than the five bytes of its header (the chunk's own size says, not the
  // pad byte after it).
  uint64_t payload = size;
  if (size >= kChunkHeader && std::memcmp(stream, "VP8L", 4) == 0) {
    payload = uint64_t{stream[4]} | uint64_t{stream[5]} << 8 | uint64_t{stream[6]} << 16 |
              uint64_t{stream[7]} << 24;
  }
  if (features.format == 2 && payload <= kLosslessHeader) return fail("WebP without image data");
  auto picture =
      blank_picture(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height));
  if (!picture) return picture;
  if (!WebPDecodeRGBAInto(stream, size, picture->rgba.data(), picture->rgba.size(),
                          static_cast<int>(picture->width * 4))) {
    return fail("invalid WebP data");
  }
  return picture;
}

}  // namespace formats

Result<Picture> decode_image(std::span<const uint8_t> bytes) {
  Result<Picture> picture = fail("unknown image format");
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) {
    picture = formats::decode_png(bytes);
  } else if (starts_with(bytes, "\xFF\xD8\xFF")) {
    picture = formats::decode_jpeg(bytes);
  } else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) {
    picture = formats::decode_gif(bytes);
  } else if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) {
    picture = formats::decode_webp(bytes);
  } else if (starts_with(bytes, "BM")) {
    picture = formats::decode_bmp(bytes);
  } else if (bytes.empty()) {
    picture = fail("no data");
  }
  if (!picture) return fail("Failed to decode image", std::move(picture.error()));
  return picture;
}

Result<std::vector<uint8_t>> encode_png(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > PNG_UINT_31_MAX ||
      picture.height > PNG_UINT_31_MAX ||
      picture.rgba.size() < uint64_t{picture.width} * picture.height * 4) {
    return fail("Failed to encode PNG", Error("invalid picture"));
  }
  // Everything that outlives a failure is made before the jump target is set.
  PngWriter writer;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_png_error, on_png_warning);
  if (png == nullptr) return fail("Failed to encode PNG", Error("out of memory"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("Failed to encode PNG", Error(writer.message));
  }
  png_set_write_fn(png, &writer, on_png_write, on_png_flush);
  // The bytes only travel inside kel, so speed matters more than size.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t{picture.width} * 4;
  for (uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, picture.rgba.data() + y * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(writer.out);
}

}  // namespace kel::tui
