// File descriptors owned by one scope, and writing a whole buffer to one.
#pragma once

#include <span>
#include <utility>

#include "platform/error.hpp"

namespace kel::platform {

// A descriptor closed when it goes out of scope; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, going on after interrupted and short writes. A write that accepts no byte
// is a failure too, so that a full file system cannot keep the loop going for ever.
Result<void> write_all(int fd, std::span<const char> bytes);

}  // namespace kel::platform
