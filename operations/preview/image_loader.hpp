// Loading a picture for the image preview: a local file read whole and decoded by the format
// its extension names, or an S3 object fetched whole and decoded by the format its leading
// bytes show; either way encoded again as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "operations/s3.hpp"
#include "platform/error.hpp"

namespace kel {

// S3 objects above this size are refused before any byte of them is fetched.
inline constexpr std::int64_t kMaxS3PictureBytes = 536'870'912;

enum class PictureFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, Webp };

struct LoadedPicture {
  std::vector<std::uint8_t> png_data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format named by a file name's extension, compared without regard to case.
std::optional<PictureFormat> format_of_name(const std::string& name);
// The format whose signature the bytes start with.
std::optional<PictureFormat> format_of_content(std::span<const std::uint8_t> bytes);

// Decodes bytes of the given format (other content is refused by that format's decoder) and
// encodes the picture as PNG.
Result<LoadedPicture> reencode_picture(std::span<const std::uint8_t> bytes, PictureFormat format);

// A local regular file.
Result<LoadedPicture> load_picture_file(const std::string& path);

// A whole S3 object of the manager's bucket.
Result<LoadedPicture> load_s3_picture(const S3Manager& manager, const std::string& key);

}  // namespace kel
