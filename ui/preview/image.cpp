// The image preview window.
#include "ui/preview/image.hpp"

#include <vector>

#include "tui/image.hpp"
#include "tui/image_cache.hpp"
#include "tui/widgets.hpp"
#include "ui/helpers.hpp"
#include "ui/preview/file.hpp"

namespace kel::ui {

namespace {

// Takes the lines by value so callers can pass a braced list that is moved straight into the
// paragraph.
void draw_centered_lines(tui::Frame& frame, tui::Rect area, std::vector<tui::Line> lines) {
  frame.render(tui::Paragraph{.lines = std::move(lines), .alignment = tui::Alignment::Center},
               area);
}

}  // namespace

std::string image_preview_title(const AppState& app) {
  // Loading wins over a preview that is already set. With the name "a.png", dimensions 800x600 and
  // location L, the title is " a.png [800x600]  (L) "; the double space comes from the size's
  // trailing space meeting " (". Without dimensions it is " a.png (L) ".
  if (app.image_loading) return " Loading Image... ";
  if (!app.image_preview) return " Image Preview ";
  const ImagePreview& image = *app.image_preview;
  std::string size;
  if (image.dimensions) {
    size = " [" + std::to_string(image.dimensions->first) + "x" +
           std::to_string(image.dimensions->second) + "] ";
  }
  return " " + image.name + size + " (" + preview_location_text(image.source) + ") ";
}

void draw_image_preview(tui::Frame& frame, const AppState& app) {
  PreviewWindow window = draw_preview_window(frame, image_preview_title(app));
  if (app.image_loading) {
    const tui::Style yellow{.fg = tui::Color::Yellow};
    draw_centered_lines(frame, window.content,
                        {tui::Line("Loading image...", yellow), tui::Line("", yellow),
                         tui::Line("This may take a moment for large images.", yellow),
                         tui::Line("", yellow), tui::Line("Press Esc to cancel.", yellow)});
  } else if (app.image_preview) {
    const ImagePreview& image = *app.image_preview;
    // single_frame is destroyed on return, so a preview without a drawing cache decodes and
    // samples the PNG again on every draw.
    tui::PictureCache single_frame;
    tui::PictureCache& cache = image.drawing ? *image.drawing : single_frame;
    // Clipping to the frame keeps the fitted picture no larger than the screen, even if the
    // window's content area reaches past it.
    const tui::Rect area = window.content.intersection(frame.area());
    // A null result from fitted is shown as the failure text, not as an empty picture.
    if (const tui::HalfBlocks* blocks =
            cache.fitted(image.png_data, tui::Size{area.width, area.height})) {
      frame.render(tui::HalfBlockImage{*blocks}, area);
    } else {
      draw_centered_lines(
          frame, window.content,
          {tui::Line("Failed to load image."), tui::Line(""), tui::Line("Press Esc to close.")});
    }
  }
  // The footer is drawn in every state, including when neither a load nor a preview exists and the
  // content stays blank.
  frame.render(tui::Paragraph{.lines = {tui::Line(" Image Preview | Esc Close ", styles::kFooter)},
                              .alignment = tui::Alignment::Center},
               window.footer);
}

}  // namespace kel::ui
