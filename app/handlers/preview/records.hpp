// The records of the two previews: where their content comes from, the open text preview and
// a loaded picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tui/image_cache.hpp"

namespace kel {

namespace preview_source {
struct Local {
  std::string path;
  bool operator==(const Local&) const = default;
};
struct S3 {
  std::string key;
  std::string bucket;
  bool operator==(const S3&) const = default;
};
}  // namespace preview_source
using PreviewSource = std::variant<preview_source::Local, preview_source::S3>;

struct TextPreview {
  std::string name;
  std::string text;
  PreviewSource source;
  std::int64_t file_size = 0;
  // The ETag of the S3 object as the preview opened it: every window is read from that version.
  std::optional<std::string> etag;
  std::uint64_t scroll = 0;
  std::int64_t loaded_end = 0;
  std::int64_t loaded_start = 0;
  std::uint32_t loads = 1;
  std::uint16_t wrap_width = 80;
  bool loaded_backward = false;
};

struct ImagePreview {
  std::string name;
  std::vector<std::uint8_t> png_data;
  PreviewSource source;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
  // What drawing the picture needs, made by the load or on the first frame and kept for the
  // next ones; copies of the record share it.
  std::shared_ptr<tui::PictureCache> drawing = std::make_shared<tui::PictureCache>();
};

}  // namespace kel
