// Loading a picture for the image preview: a local file read whole and decoded by the format
// its extension names, or an S3 object fetched whole and decoded by the format its leading
// bytes show; either way encoded again as PNG. A load ends early, with an error, once its stop
// token is set: the S3 request or the file read notices it at its next step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "operations/s3.hpp"
#include "platform/error.hpp"
#include "tui/image.hpp"

namespace kel {

// Files and S3 objects above this size are refused before any byte of them is read.
inline constexpr std::int64_t kMaxPictureBytes = 536'870'912;

enum class PictureFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, Webp };

struct LoadedPicture {
  std::vector<std::uint8_t> png_data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  tui::Picture picture;  // the decoded pixels, so that drawing need not decode png_data again
};

// The format named by a file name's extension, compared without regard to case.
std::optional<PictureFormat> format_of_name(const std::string& name);
// The format whose signature the bytes start with.
std::optional<PictureFormat> format_of_content(std::span<const std::uint8_t> bytes);

// Decodes bytes of the given format (other content is refused by that format's decoder) and
// encodes the picture as PNG.
Result<LoadedPicture> reencode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                                       std::stop_token stop = {});

// A local regular file, read once into a buffer of its size.
Result<LoadedPicture> load_picture_file(const std::string& path, std::stop_token stop = {});

// A whole S3 object of the manager's bucket, of the version its HeadObject found: read with
// If-Match on that ETag, and an answer of another ETag or total size all the same fails with
// s3_rules::kObjectChangedText.
Result<LoadedPicture> load_s3_picture(const S3Manager& manager, const std::string& key,
                                      std::stop_token stop = {});

}  // namespace kel
