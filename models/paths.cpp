// S3 address and path helpers.
#include "models/paths.hpp"

#include <array>

#include "platform/text.hpp"

namespace kel {

std::string s3_key_of(std::string_view text) {
  constexpr std::string_view kScheme = "s3://";
  if (text.starts_with(kScheme)) {
    std::size_t slash = text.find('/', kScheme.size());
    if (slash != std::string_view::npos) return std::string(text.substr(slash + 1));
  }
  return std::string(text);
}

std::string last_path_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_image_file(std::string_view name) {
  // Without a dot the whole name counts as the extension, so a file named "png" matches. The test
  // ignores case, so "photo.JPG" is an image.
  std::size_t dot = name.rfind('.');
  std::string ext = text::to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::array<std::string_view, 6> kImages = {"jpg", "jpeg", "png",
                                                              "gif", "webp", "bmp"};
  for (auto e : kImages) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace kel
