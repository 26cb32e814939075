// Choice of the screen by interaction mode, and the message boxes over it.
#include "ui/draw.hpp"

#include "ui/dialogs.hpp"
#include "ui/panels.hpp"
#include "ui/preview/file.hpp"
#include "ui/preview/image.hpp"
#include "ui/widgets.hpp"

namespace kel::ui {

// The mode alone picks the screen, and that screen lays out the whole frame itself. Dialogs chosen
// here are drawn instead of the main screen, not over it.
void draw_screen(tui::Frame& frame, AppState& app) {
  switch (app.mode) {
    case AppMode::Normal:
      draw_main_screen(frame, app);
      break;
    case AppMode::BucketForm:
      draw_bucket_config_form(frame, app);
      break;
    case AppMode::ProfileForm:
      draw_profile_config_form(frame, app);
      break;
    case AppMode::SortDialog:
      draw_sort_options_dialog(frame, app);
      break;
    case AppMode::DeleteDialog:
      draw_delete_confirmation(frame, app);
      break;
    case AppMode::TextPreview:
      draw_text_preview(frame, app);
      break;
    case AppMode::ImagePreview:
      draw_image_preview(frame, app);
      break;
    case AppMode::Input:
      draw_input_prompt(frame, app);
      break;
    case AppMode::Help:
      draw_help_screen(frame, app);
      break;
  }
  // The message boxes come last in every mode, so they lie over whichever screen was drawn.
  draw_message_boxes(frame, app);
}

}  // namespace kel::ui
