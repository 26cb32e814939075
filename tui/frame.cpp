// The Terminal object: buffers, diff and cursor.
#include "tui/frame.hpp"

#include <cstdio>

#include "tui/diff.hpp"

namespace kel::tui {

namespace {
// Resets the SGR state, moves the cursor to the top left, then erases the whole display.
constexpr std::string_view kClear = "\x1b[0m\x1b[H\x1b[2J";
}

// needs_clear_ starts true, so the first frame clears the screen and is drawn whole.
Terminal::Terminal(std::unique_ptr<Backend> backend, Size size) : backend_(std::move(backend)) {
  Rect area{0, 0, size.width, size.height};
  current_.resize(area);
  previous_.resize(area);
}

Result<Terminal> Terminal::create(std::unique_ptr<Backend> backend) {
  auto size = backend->size();
  if (!size) return fail("Failed to create the terminal", size.error());
  return Terminal(std::move(backend), *size);
}

Result<Terminal> Terminal::create_on_stdout() {
  return create(std::make_unique<FdBackend>(1));
}

Terminal& Terminal::operator=(Terminal&& other) noexcept {
  if (this != &other) {
    // The terminal being overwritten shows the cursor it hid before its backend is replaced.
    release();
    backend_ = std::move(other.backend_);
    current_ = std::move(other.current_);
    previous_ = std::move(other.previous_);
    cursor_hidden_ = other.cursor_hidden_;
    needs_clear_ = other.needs_clear_;
  }
  return *this;
}

Terminal::~Terminal() {
  release();
}

void Terminal::release() noexcept {
  // A moved-from terminal has no backend and does nothing here.
  if (!backend_ || !cursor_hidden_) return;
  if (auto r = show_cursor(); !r) {
    std::string text = r.error().message();
    for (const auto& cause : r.error().causes()) text += ": " + cause;
    std::fprintf(stderr, "Failed to show the cursor: %s\n", text.c_str());
  }
}

Result<> Terminal::begin_frame() {
  auto size = backend_->size();
  if (!size) return fail(size.error());
  // A new size gives both buffers a blank area at the origin and asks end_frame to clear the
  // screen.
  if (*size != this->size()) {
    Rect area{0, 0, size->width, size->height};
    current_.resize(area);
    previous_.resize(area);
    needs_clear_ = true;
  }
  // Each frame is drawn on blank cells, while previous_ keeps what the screen shows.
  current_.reset();
  return {};
}

Result<> Terminal::end_frame(const Frame& frame) {
  std::string out;
  if (needs_clear_) {
    out += kClear;
    // A blank previous_ matches the cleared screen, so the diff writes only the cells that are not
    // blank.
    previous_.reset();
    needs_clear_ = false;
  }
  write_diff(previous_, current_, out);
  if (auto cursor = frame.cursor()) {
    write_cursor_move(*cursor, out);
    out += "\x1b[?25h";
  } else {
    out += "\x1b[?25l";
  }
  // On a failed write or flush the buffers are not swapped and cursor_hidden_ stays as it was.
  if (auto r = backend_->write(out); !r) return r;
  if (auto r = backend_->flush(); !r) return r;
  cursor_hidden_ = !frame.cursor().has_value();
  // This frame becomes the one shown. The buffer swapped into current_ is blanked by the next
  // begin_frame.
  std::swap(current_, previous_);
  return {};
}

Result<> Terminal::clear() {
  if (auto r = backend_->write(kClear); !r) return r;
  if (auto r = backend_->flush(); !r) return r;
  // After the clear the screen is blank, and previous_ says so.
  previous_.reset();
  needs_clear_ = false;
  return {};
}

Result<> Terminal::show_cursor() {
  if (auto r = backend_->write("\x1b[?25h"); !r) return r;
  if (auto r = backend_->flush(); !r) return r;
  cursor_hidden_ = false;
  return {};
}

Result<> Terminal::hide_cursor() {
  if (auto r = backend_->write("\x1b[?25l"); !r) return r;
  if (auto r = backend_->flush(); !r) return r;
  cursor_hidden_ = true;
  return {};
}

}  // namespace kel::tui
