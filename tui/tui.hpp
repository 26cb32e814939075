// The whole terminal toolkit in one include, for the screens that draw into a Frame.
#pragma once

#include "tui/buffer.hpp"
#include "tui/frame.hpp"
#include "tui/geometry.hpp"
#include "tui/image.hpp"
#include "tui/image_codec.hpp"
#include "tui/input.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "tui/style.hpp"
#include "tui/table.hpp"
#include "tui/terminal.hpp"
#include "tui/text.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
