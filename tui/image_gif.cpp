// GIF through giflib, record by record: only the first frame is decoded and drawn onto the
// logical screen (transparent where it does not cover it), so an animation of many frames
// costs no more than its first.
#include <gif_lib.h>

#include <cstring>

#include "tui/image_formats.hpp"

namespace kel::tui::formats {

namespace {

struct Input {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

int read_input(GifFileType* gif, GifByteType* out, int wanted) {
  auto* in = static_cast<Input*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(wanted > 0 ? wanted : 0), in->bytes.size() - in->at);
  std::memcpy(out, in->bytes.data() + in->at, n);
  in->at += n;
  return static_cast<int>(n);
}

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(text ? text : "invalid GIF data");
}

struct Frame {
  int transparent = -1;  // the colour index that leaves the canvas as it is
};

// The most pixels that `bytes` of LZW data can unpack to. Codes are at least 3 bits wide; after
// a clear the n-th code can stand for at most n pixels, and no code for more than 4096. A GIF
// that declares more than this cannot hold its picture, and is refused before its canvas is
// allocated: a few hundred bytes must not cost hundreds of megabytes.
uint64_t most_lzw_pixels(uint64_t bytes) {
  const uint64_t codes = bytes * 8 / 3;
  constexpr uint64_t kTable = 4096;
  if (codes <= kTable) return codes * (codes + 1) / 2;
  return kTable * (kTable + 1) / 2 + (codes - kTable) * kTable;
}

Result<Picture> first_frame(GifFileType* gif, const Input& input) {
  Frame frame;
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("no image in GIF data");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        frame.transparent = (block[1] & 1) ? block[4] : -1;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr) return fail("GIF without colour table");
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0) {
      return fail("invalid GIF frame");
    }
    if (auto r = check_size(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height));
        !r) {
      return fail(r.error());
    }
    const uint64_t most = most_lzw_pixels(input.bytes.size() - input.at);
    const uint64_t frame_pixels = uint64_t(desc.Width) * uint64_t(desc.Height);
    if (frame_pixels > most) return fail("GIF data cannot hold the picture it declares");
    // The frame is drawn onto the logical screen when it lies inside it; a frame that reaches
    // beyond it, or a screen far larger than the data could ever fill, gives the frame alone.
    uint64_t width = static_cast<uint64_t>(desc.Width), height = static_cast<uint64_t>(desc.Height);
    uint64_t left = 0, top = 0;
    const auto screen_w = static_cast<uint64_t>(gif->SWidth > 0 ? gif->SWidth : 0);
    const auto screen_h = static_cast<uint64_t>(gif->SHeight > 0 ? gif->SHeight : 0);
    if (uint64_t(desc.Left) + width <= screen_w && uint64_t(desc.Top) + height <= screen_h &&
        screen_w * screen_h <= most) {
      left = static_cast<uint64_t>(desc.Left), top = static_cast<uint64_t>(desc.Top);
      width = screen_w, height = screen_h;
    }
    auto picture = blank_picture(width, height);
    if (!picture) return picture;
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    auto draw_row = [&](uint64_t row) {
      uint8_t* px = picture->rgba.data() + ((top + row) * width + left) * 4;
      for (size_t x = 0; x < line.size(); ++x, px += 4) {
        int index = line[x];
        if (index == frame.transparent || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue, px[3] = 255;
      }
    };
    const auto rows = static_cast<uint64_t>(desc.Height);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1.
    const uint64_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (desc.Interlace ? 4 : 1); ++pass) {
      uint64_t start = desc.Interlace ? starts[pass] : 0, step = desc.Interlace ? steps[pass] : 1;
      for (uint64_t row = start; row < rows; row += step) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
          return fail(gif_error(gif->Error));
        }
        draw_row(row);
      }
    }
    return picture;
  }
}

}  // namespace

Result<Picture> decode_gif(std::span<const uint8_t> bytes) {
  Input input{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, read_input, &error);
  if (gif == nullptr) return fail(gif_error(error));
  struct Close {
    GifFileType* gif;
    ~Close() { DGifCloseFile(gif, nullptr); }
  } close{gif};
  return first_frame(gif, input);
}

}  // namespace kel::tui::formats
