// A picture kept for drawing frame after frame: decoded once and fitted once per area size, so
// that drawing an unchanged picture again neither decodes nor samples a pixel. It belongs to the
// thread that draws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tui/image.hpp"

namespace kel::tui {

class PictureCache {
 public:
  PictureCache() = default;
  // Starts from a picture decoded already, so that not even the first frame decodes.
  explicit PictureCache(Picture picture);

  // The half blocks of the picture fitted into an area of `cells`. Without a picture of its own,
  // the cache decodes `encoded` the first time (and only then). Null when that cannot be decoded.
  const HalfBlocks* fitted(std::span<const uint8_t> encoded, Size cells,
                           Size font = kDefaultFontCell);

 private:
  std::optional<Picture> picture_;
  bool undecodable_ = false;
  std::optional<HalfBlocks> fitted_;
};

}  // namespace kel::tui
