// BMP, read by hand: the Windows and OS/2 headers, 1, 4 and 8 bits through a palette, 16 and
// 32 bits with bit fields, 24 bits, rows from the bottom or from the top. Every read is checked
// against the end of the data, and a file too short for the pixels it declares is refused before
// any pixel memory is taken. Run-length compressed files are refused.
#include <bit>
#include <cstring>

#include "tui/image_formats.hpp"

namespace kel::tui::formats {

namespace {

constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

struct Reader {
  std::span<const uint8_t> bytes;
  bool has(uint64_t at, uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  uint32_t u16(uint64_t at) const { return bytes[at] | uint32_t{bytes[at + 1]} << 8; }
  uint32_t u32(uint64_t at) const { return u16(at) | u16(at + 2) << 16; }
};

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m = 0)
      : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  uint8_t of(uint32_t pixel) const {
    if (bits == 0) return 0;
    uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

struct Header {
  uint64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0, compression = kRgb, colours_used = 0;
  uint64_t palette_at = 0;
  uint32_t palette_entry = 4;  // bytes per palette entry (3 in OS/2 files)
  Channel red, green, blue, alpha;
  bool has_alpha_mask = false;
};

Result<Header> read_header(const Reader& r) {
  if (!r.has(0, 18)) return fail("truncated BMP header");
  uint32_t size = r.u32(14);
  Header h;
  if (size == 12) {  // OS/2 core header: 16-bit sizes, always from the bottom
    if (!r.has(14, 12)) return fail("truncated BMP header");
    h.width = r.u16(18);
    h.height = r.u16(20);
    h.bits = r.u16(24);
    h.palette_entry = 3;
  } else if (size >= 40 && size <= 124) {
    if (!r.has(14, size)) return fail("truncated BMP header");
    auto w = static_cast<int32_t>(r.u32(18)), hh = static_cast<int32_t>(r.u32(22));
    if (w <= 0 || hh == 0 || hh == INT32_MIN) return fail("invalid BMP size");
    h.width = static_cast<uint64_t>(w);
    h.top_down = hh < 0;
    h.height = static_cast<uint64_t>(hh < 0 ? -int64_t{hh} : hh);
    h.bits = r.u16(28);
    h.compression = r.u32(30);
    h.colours_used = r.u32(46);
  } else {
    return fail("unsupported BMP header");
  }
  h.palette_at = 14 + uint64_t{size};
  if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    if (h.bits != 16 && h.bits != 32) return fail("unsupported BMP compression");
    uint32_t masks = h.compression == kAlphaBitFields || size >= 56 ? 4 : 3;
    // In the smallest header the masks follow it; in the later ones they are part of it.
    uint64_t at = size >= 52 ? 54 : h.palette_at;
    if (!r.has(at, uint64_t{masks} * 4)) return fail("truncated BMP header");
    h.red = Channel(r.u32(at));
    h.green = Channel(r.u32(at + 4));
    h.blue = Channel(r.u32(at + 8));
    if (masks == 4) h.alpha = Channel(r.u32(at + 12)), h.has_alpha_mask = h.alpha.mask != 0;
  } else if (h.compression != kRgb) {
    return fail("unsupported BMP compression");
  } else if (h.bits == 16) {
    h.red = Channel(0x7C00), h.green = Channel(0x03E0), h.blue = Channel(0x001F);
  }
  switch (h.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return fail("unsupported BMP bit depth");
  }
  return h;
}

}  // namespace

Result<Picture> decode_bmp(std::span<const uint8_t> bytes) {
  Reader r{bytes};
  auto header = read_header(r);
  if (!header) return fail(header.error());
  const Header& h = *header;
  if (auto ok = check_size(h.width, h.height); !ok) return fail(ok.error());
  const uint64_t pixels_at = r.u32(10);
  const uint64_t row_bytes = (h.width * h.bits + 7) / 8;
  const uint64_t stride = (h.width * h.bits + 31) / 32 * 4;
  // The last row may go without its padding.
  if (!r.has(pixels_at, stride * (h.height - 1) + row_bytes)) {
    return fail("BMP data too short for its pixels");
  }
  std::vector<uint8_t> palette;  // RGBA per entry
  if (h.bits <= 8) {
    uint64_t count = h.colours_used ? h.colours_used : uint64_t{1} << h.bits;
    count = std::min<uint64_t>(count, uint64_t{1} << h.bits);
    if (!r.has(h.palette_at, count * h.palette_entry)) return fail("truncated BMP palette");
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* e = bytes.data() + h.palette_at + i * h.palette_entry;
      palette.insert(palette.end(), {e[2], e[1], e[0], 255});
    }
  }
  auto picture = blank_picture(h.width, h.height);
  if (!picture) return picture;
  // Most writers leave the fourth byte of 32-bit pixels at zero: then it means no alpha.
  const bool alpha_channel = (h.bits == 32 && h.compression == kRgb) || h.has_alpha_mask;
  bool any_alpha = false;
  for (uint64_t row = 0; row < h.height; ++row) {
    const uint8_t* src = bytes.data() + pixels_at + row * stride;
    uint64_t y = h.top_down ? row : h.height - 1 - row;
    uint8_t* px = picture->rgba.data() + y * h.width * 4;
    for (uint64_t x = 0; x < h.width; ++x, px += 4) {
      if (h.bits <= 8) {
        uint64_t bit = x * h.bits;
        unsigned index = (src[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        if (index * 4 < palette.size())
          std::memcpy(px, &palette[index * 4], 4);
        else
          px[3] = 255;
      } else if (h.bits == 24) {
        const uint8_t* s = src + x * 3;
        px[0] = s[2], px[1] = s[1], px[2] = s[0], px[3] = 255;
      } else if (h.compression == kRgb && h.bits == 32) {
        const uint8_t* s = src + x * 4;
        px[0] = s[2], px[1] = s[1], px[2] = s[0], px[3] = s[3];
      } else {
        uint32_t v = h.bits == 16 ? r.u16(pixels_at + row * stride + x * 2)
                                  : r.u32(pixels_at + row * stride + x * 4);
        px[0] = h.red.of(v), px[1] = h.green.of(v), px[2] = h.blue.of(v);
        px[3] = h.has_alpha_mask ? h.alpha.of(v) : 255;
      }
      any_alpha = any_alpha || px[3] != 0;
    }
  }
  if (alpha_channel && !any_alpha) {
    for (size_t i = 3; i < picture->rgba.size(); i += 4) picture->rgba[i] = 255;
  }
  return picture;
}

}  // namespace kel::tui::formats
