// Where a Terminal writes its frames: a terminal's file descriptor, or memory for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "tui/geometry.hpp"

namespace kel::tui {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<> write(std::string_view bytes) = 0;
  virtual Result<> flush() = 0;
  virtual Result<Size> size() = 0;
};

// A terminal file descriptor (standard output by default): writes gather until flush() sends
// them in one go; the size comes from the terminal itself.
class FdBackend final : public Backend {
 public:
  explicit FdBackend(int fd = 1) : fd_(fd) {}
  Result<> write(std::string_view bytes) override;
  Result<> flush() override;
  Result<Size> size() override;

 private:
  int fd_;
  std::string pending_;
};

// Keeps everything written, with a size the test sets.
class MemoryBackend final : public Backend {
 public:
  explicit MemoryBackend(Size size) : size_(size) {}
  Result<> write(std::string_view bytes) override {
    output.append(bytes);
    return {};
  }
  Result<> flush() override { return {}; }
  Result<Size> size() override { return size_; }
  void set_size(Size size) { size_ = size; }

  std::string output;

 private:
  Size size_;
};

}  // namespace kel::tui
