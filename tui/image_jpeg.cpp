// JPEG through libjpeg-turbo: errors jump back here instead of ending the process, headers
// without a scan's data are refused before anything the size of the picture is made, data that
// ends before the picture does is refused (it would otherwise be padded out to any declared
// size), and the decoder's memory and its number of progressive scans are bounded.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it, and jerror.h needs jpeglib.h.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "tui/image_formats.hpp"

namespace kel::tui::formats {

namespace {

// Real pictures use a dozen scans; thousands of tiny ones make a small file slow to decode.
constexpr int kMaxScans = 500;
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so that the library's pointer is also ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "invalid JPEG data";
};

[[noreturn]] void jump_with(j_common_ptr cinfo, const char* message) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (message) {
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
  } else {
    (*cinfo->err->format_message)(cinfo, errors->message);
  }
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  jump_with(cinfo, nullptr);
}

void on_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) jump_with(cinfo, nullptr);
}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (cinfo->is_decompressor && d->input_scan_number > kMaxScans) {
    jump_with(cinfo, "too many progressive scans");
  }
}

// Whether entropy-coded data follows a scan's header: a byte that is not a marker's 0xFF, or a
// 0xFF the coder stuffed with a 0.
bool has_scan_data(const JOCTET* next, size_t left) {
  if (left == 0) return false;
  return next[0] != 0xFF || (left >= 2 && next[1] == 0x00);
}

// Adobe writes CMYK inverted (as most JPEGs in CMYK are); others write it plain.
void cmyk_to_rgba(uint8_t* px, size_t count, bool inverted) {
  for (size_t i = 0; i < count; ++i, px += 4) {
    unsigned c = px[0], m = px[1], y = px[2], k = px[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    px[0] = static_cast<uint8_t>(c * k / 255);
    px[1] = static_cast<uint8_t>(m * k / 255);
    px[2] = static_cast<uint8_t>(y * k / 255);
    px[3] = 255;
  }
}

}  // namespace

Result<Picture> decode_jpeg(std::span<const uint8_t> bytes) {
  // Everything that outlives a jump is made before the jump target is set.
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  Result<Picture> picture = fail("invalid JPEG data");
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_error_exit;
  errors.manager.emit_message = on_message;
  progress.progress_monitor = on_progress;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(errors.message);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // This reads the markers up to the first scan's header, no further.
  jpeg_read_header(&cinfo, TRUE);
  if (!has_scan_data(cinfo.src->next_input_byte, cinfo.src->bytes_in_buffer)) {
    jpeg_destroy_decompress(&cinfo);
    return fail("JPEG without scan data");
  }
  picture = blank_picture(cinfo.image_width, cinfo.image_height);
  if (!picture) {
    jpeg_destroy_decompress(&cinfo);
    return picture;
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != picture->width || cinfo.output_height != picture->height ||
      cinfo.output_components != 4) {
    jump_with(reinterpret_cast<j_common_ptr>(&cinfo), "unexpected JPEG output");
  }
  const size_t stride = size_t{picture->width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = picture->rgba.data() + cinfo.output_scanline * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      jump_with(reinterpret_cast<j_common_ptr>(&cinfo), "truncated JPEG data");
    }
  }
  if (cmyk)
    cmyk_to_rgba(picture->rgba.data(), size_t{picture->width} * picture->height,
                 cinfo.saw_Adobe_marker);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return picture;
}

}  // namespace kel::tui::formats
