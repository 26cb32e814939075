// Picture loads for the image preview on plain file calls, ranged S3 reads and the tui codec.
#include "operations/preview/image_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "operations/preview/file_loader.hpp"
#include "platform/text.hpp"
#include "tui/image_codec.hpp"

namespace kel {

namespace {

const char* format_name(PictureFormat f) {
  switch (f) {
    case PictureFormat::Png:
      return "PNG";
    case PictureFormat::Jpeg:
      return "JPEG";
    case PictureFormat::Gif:
      return "GIF";
    case PictureFormat::Bmp:
      return "BMP";
    case PictureFormat::Webp:
      return "WebP";
  }
  return "picture";
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view sig, std::size_t at = 0) {
  return bytes.size() >= at + sig.size() &&
         std::memcmp(bytes.data() + at, sig.data(), sig.size()) == 0;
}

// Each read asks for at most this much, so that a stop is noticed between reads.
constexpr std::size_t kReadStep = 4 << 20;

std::unexpected<Error> stopped() {
  return fail("image load stopped");
}

// Reads a regular file whole, into a buffer of the size it has when opened (bytes it gains while
// being read are left out); a FIFO in its place neither hangs the open nor is read.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::stop_token stop) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Error::from_errno(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_size > kMaxPictureBytes) return fail("image too large");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (stop.stop_requested()) return stopped();
    ssize_t n = ::read(fd, out.data() + filled, std::min(kReadStep, out.size() - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    if (n == 0) break;  // the file shrank
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

}  // namespace

std::optional<PictureFormat> format_of_name(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = text::to_lower(std::string_view(name).substr(dot + 1));
  if (ext == "png") return PictureFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return PictureFormat::Jpeg;
  if (ext == "gif") return PictureFormat::Gif;
  if (ext == "bmp") return PictureFormat::Bmp;
  if (ext == "webp") return PictureFormat::Webp;
  return std::nullopt;
}

std::optional<PictureFormat> format_of_content(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return PictureFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return PictureFormat::Gif;
  if (starts_with(bytes, "BM")) return PictureFormat::Bmp;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return PictureFormat::Webp;
  return std::nullopt;
}

Result<LoadedPicture> reencode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                                       std::stop_token stop) {
  // The codec recognises formats by content; a decoder bound to one format refuses the others.
  if (format_of_content(bytes) != format) {
    return fail("Failed to decode image",
                Error(std::string("not a ") + format_name(format) + " picture"));
  }
  auto picture = tui::decode_image(bytes);
  if (!picture) return fail(picture.error());
  if (stop.stop_requested()) return stopped();
  auto png = tui::encode_png(*picture);
  if (!png) return fail(png.error());
  const std::uint32_t width = picture->width, height = picture->height;
  return LoadedPicture{std::move(*png), width, height, std::move(*picture)};
}

Result<LoadedPicture> load_picture_file(const std::string& path, std::stop_token stop) {
  auto format = format_of_name(path);
  if (!format) return fail("Failed to decode image", Error("unknown picture extension"));
  auto bytes = read_whole_file(path, stop);
  if (!bytes) return fail(bytes.error());
  return reencode_picture(*bytes, *format, stop);
}

Result<LoadedPicture> load_s3_picture(const S3Manager& manager, const std::string& key,
                                      std::stop_token stop) {
  auto version = manager.get_object_version(key, stop);
  if (!version) return fail(version.error());
  if (!*version) return fail("Failed to get object metadata");
  const std::int64_t size = (*version)->size;
  if (size > kMaxPictureBytes) return fail("image too large");
  if (stop.stop_requested()) return stopped();
  // The bytes are read only from the version whose size was taken, so that a picture replaced in
  // between is never decoded from the first bytes of another one. An empty object has no byte
  // range; asking for nothing keeps "bytes=0--1" off the wire.
  const std::optional<std::string>& etag = (*version)->etag;
  auto window = manager.get_object_window(key, 0, size - 1, etag, stop);
  if (!window) return fail(window.error());
  if (Result<void> same = window_of_version(*window, etag ? &etag : nullptr, size); !same) {
    return fail(same.error());
  }
  auto format = format_of_content(window->bytes);
  if (!format) return fail("The image format could not be determined");
  return reencode_picture(window->bytes, *format, stop);
}

}  // namespace kel
