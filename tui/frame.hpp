// Immediate-mode drawing: a Terminal hands a fresh Frame to a drawing function, then writes
// only the cells that changed since the previous frame.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "tui/geometry.hpp"

namespace kel::tui {

// One frame being drawn: the whole screen area, its cell buffer and the cursor slot. A frame
// that places no cursor hides it.
class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(&buffer) {}

  Rect area() const { return buffer_->area(); }
  Buffer& buffer() { return *buffer_; }
  // Draws any widget with a `render(Rect, Buffer&) const`.
  template <class Widget>
  void render(const Widget& widget, Rect area) {
    widget.render(area, *buffer_);
  }
  void set_cursor(uint16_t x, uint16_t y) { cursor_ = Position{x, y}; }
  std::optional<Position> cursor() const { return cursor_; }

 private:
  Buffer* buffer_;
  std::optional<Position> cursor_;
};

class Terminal {
 public:
  // Fails when the backend cannot tell its size.
  static Result<Terminal> create(std::unique_ptr<Backend> backend);
  // A terminal on standard output.
  static Result<Terminal> create_on_stdout();

  Terminal(Terminal&&) noexcept = default;
  Terminal& operator=(Terminal&&) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Shows the cursor if the last frame hid it; a failure is reported on standard error.
  ~Terminal();

  // Fits the buffers to the backend's size (a new size clears the screen and redraws it
  // whole), runs `draw_fn` on a blank frame, writes the changes and the cursor, and flushes.
  template <class DrawFn>
  Result<> draw(DrawFn&& draw_fn) {
    if (auto r = begin_frame(); !r) return r;
    Frame frame(current_);
    std::forward<DrawFn>(draw_fn)(frame);
    return end_frame(frame);
  }

  // Clears the screen now; the next frame is drawn whole.
  Result<> clear();
  Result<> show_cursor();
  Result<> hide_cursor();
  bool cursor_hidden() const { return cursor_hidden_; }

  Size size() const { return Size{current_.area().width, current_.area().height}; }
  Backend& backend() { return *backend_; }

 private:
  explicit Terminal(std::unique_ptr<Backend> backend, Size size);
  void release() noexcept;
  Result<> begin_frame();
  Result<> end_frame(const Frame& frame);

  std::unique_ptr<Backend> backend_;
  Buffer current_;
  Buffer previous_;
  bool cursor_hidden_ = false;
  bool needs_clear_ = true;
};

}  // namespace kel::tui
