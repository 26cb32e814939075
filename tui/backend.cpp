// The file-descriptor backend.
#include "tui/backend.hpp"

#include "tui/terminal.hpp"

namespace kel::tui {

Result<> FdBackend::write(std::string_view bytes) {
  pending_.append(bytes);
  return {};
}

Result<> FdBackend::flush() {
  std::string out;
  // Swapping hands the gathered bytes to a local string and leaves pending_ empty, so a failed
  // write drops them instead of sending them again on the next flush.
  out.swap(pending_);
  if (auto r = write_all(fd_, out); !r) return fail("Failed to write to the terminal", r.error());
  return {};
}

Result<Size> FdBackend::size() {
  return terminal_size(fd_);
}

}  // namespace kel::tui
