// The picture cache of the image preview.
#include "tui/image_cache.hpp"

#include <utility>

#include "tui/image_codec.hpp"

namespace kel::tui {

PictureCache::PictureCache(Picture picture) : picture_(std::move(picture)) {}

const HalfBlocks* PictureCache::fitted(std::span<const uint8_t> encoded, Size cells, Size font) {
  // A failed decode is remembered, so later calls return null at once without looking at encoded
  // again.
  if (!picture_ && !undecodable_) {
    if (auto decoded = decode_image(encoded)) {
      picture_ = std::move(*decoded);
    } else {
      undecodable_ = true;
    }
  }
  if (!picture_) return nullptr;
  // The fit is redone only when the area or font size differs from the kept one; otherwise the
  // earlier half blocks are reused.
  if (!fitted_ || fitted_->cells != cells || fitted_->font != font) {
    fitted_ = fit_half_blocks(*picture_, cells, font);
  }
  return &*fitted_;
}

}  // namespace kel::tui
