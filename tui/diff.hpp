// Turns the change from one frame's buffer to the next into VT output: cursor moves, SGR
// colours and only the cells that changed.
#pragma once

#include <string>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"

namespace kel::tui {

// Appends to `out` what turns a screen showing `prev` into one showing `next`. Both buffers
// must cover the same area, whose origin is the screen's top-left cell. The output starts from
// and ends in the default SGR state; the cursor is left wherever the last write put it.
void write_diff(const Buffer& prev, const Buffer& next, std::string& out);

// "\x1b[<row>;<col>H" for a 0-based position.
void write_cursor_move(Position p, std::string& out);

}  // namespace kel::tui
