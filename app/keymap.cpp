// The key maps of every mode.
#include "app/keymap.hpp"

#include "app/function_keys.hpp"

namespace kel {

namespace {

using tui::Key;

bool is_char(const tui::KeyCode& c, char32_t ch) {
  return c.key == Key::Char && c.ch == ch;
}

}  // namespace

std::optional<Action> map_key_normal(const AppState& s, const tui::KeyCode& code) {
  // A non-empty transfer list changes what c, q and Q do.
  const bool queue = !s.file_operations.empty();
  switch (code.key) {
    case Key::Enter:
      return Action(ActionKind::Enter);
    case Key::Backspace:
      // Backspace does nothing while the queue has focus.
      if (s.queue_focused) return std::nullopt;
      return Action(ActionKind::GoToParent);
    case Key::Up:
      return Action(s.queue_focused ? ActionKind::QueueSelectNext : ActionKind::MoveUp);
    case Key::Down:
      return Action(s.queue_focused ? ActionKind::QueueSelectPrevious : ActionKind::MoveDown);
    case Key::Home:
      return Action(ActionKind::MoveHome);
    case Key::End:
      return Action(ActionKind::MoveEnd);
    case Key::PageUp:
      return Action(ActionKind::PageUp);
    case Key::PageDown:
      return Action(ActionKind::PageDown);
    case Key::Tab:
      return Action(ActionKind::SwitchPanel);
    case Key::Delete:
      return Action(ActionKind::DeleteSelected);
    case Key::Esc:
      if (s.queue_focused) return Action(ActionKind::ToggleQueueFocus);
      return std::nullopt;
    case Key::F: {
      const Panel& panel = s.active();
      // The bar depends on advanced mode and, otherwise, on the active panel, so the same F key
      // can resolve to different actions.
      FunctionKeyBar bar =
          s.advanced_mode ? advanced_function_key_items() : function_key_items(panel);
      if (const FunctionKeyItem* it = find_function_key(bar, code.f)) {
        return it->resolve_action(s, panel);
      }
      // F12 toggles local/S3 only when the bar has no item of its own for it.
      if (code.f == 12) return Action(ActionKind::ToggleLocalS3);
      return std::nullopt;
    }
    case Key::Char:
      switch (code.ch) {
        case U'?':
          return Action(ActionKind::ShowHelp);
        case U'c':
        case U'C':
          // c and C clear finished transfers only when there is a transfer list.
          if (queue) return Action(ActionKind::ClearFinishedTransfers);
          return std::nullopt;
        case U'd':
        case U'D':
          if (s.queue_focused) return Action(ActionKind::RemoveTransfer);
          return std::nullopt;
        case U'q':
          // With transfers listed, q switches queue focus instead of quitting.
          return Action(queue ? ActionKind::ToggleQueueFocus : ActionKind::Quit);
        case U'Q':
          if (queue) return Action(ActionKind::ToggleQueueFocus);
          return std::nullopt;
        case U'x':
        case U'X':
          // x and X act only while a transfer is running.
          if (s.running_transfer) return Action(ActionKind::CancelTransfer);
          return std::nullopt;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

std::optional<Action> map_key_bucket_form(std::size_t role_rows, std::size_t focus,
                                          const tui::KeyCode& code) {
  switch (code.key) {
    case Key::Up:
      return Action(ActionKind::BucketFormUp);
    case Key::Down:
      return Action(ActionKind::BucketFormDown);
    case Key::Left:
      return Action(ActionKind::BucketFormLeft);
    case Key::Right:
      return Action(ActionKind::BucketFormRight);
    case Key::Home:
      return Action(ActionKind::BucketFormHome);
    case Key::End:
      return Action(ActionKind::BucketFormEnd);
    case Key::Delete:
      return Action(ActionKind::BucketFormDelete);
    case Key::Backspace:
      return Action(ActionKind::BucketFormBackspace);
    case Key::Char:
      // Every character, uppercase included, goes to the focused field, so no letter works as a
      // shortcut in the form.
      return Action::character(ActionKind::BucketFormChar, code.ch);
    case Key::F:
      if (code.f == 7) return Action(ActionKind::BucketFormAddRole);
      if (code.f == 8) return Action(ActionKind::BucketFormRemoveRole);
      return std::nullopt;
    case Key::Enter:
      // Save and Back sit after the role rows. With 2 roles, focus 8 saves and 9 goes back; Enter
      // on any other row moves down.
      if (focus == role_rows + 6) return Action(ActionKind::SaveBucketConfig);
      if (focus == role_rows + 7) return Action(ActionKind::Back);
      return Action(ActionKind::BucketFormDown);
    case Key::Esc:
      return Action(ActionKind::Back);
    default:
      return std::nullopt;
  }
}

std::optional<Action> map_key_profile_form(std::size_t focus, const tui::KeyCode& code) {
  switch (code.key) {
    case Key::Up:
      return Action(ActionKind::ProfileFormUp);
    case Key::Down:
      return Action(ActionKind::ProfileFormDown);
    case Key::Left:
      return Action(ActionKind::ProfileFormLeft);
    case Key::Right:
      return Action(ActionKind::ProfileFormRight);
    case Key::Home:
      return Action(ActionKind::ProfileFormHome);
    case Key::End:
      return Action(ActionKind::ProfileFormEnd);
    case Key::Delete:
      return Action(ActionKind::ProfileFormDelete);
    case Key::Backspace:
      return Action(ActionKind::ProfileFormBackspace);
    case Key::Char:
      return Action::character(ActionKind::ProfileFormChar, code.ch);
    case Key::Enter:
      // Focus 2 is Save and focus 3 is Back; Enter on the earlier fields moves to the next one.
      if (focus == 2) return Action(ActionKind::SaveProfile);
      if (focus == 3) return Action(ActionKind::Back);
      return Action(ActionKind::ProfileFormDown);
    case Key::Esc:
      return Action(ActionKind::Back);
    default:
      return std::nullopt;
  }
}

std::optional<Action> map_key_text_preview(const tui::KeyCode& code) {
  switch (code.key) {
    case Key::Up:
      return Action(ActionKind::PreviewLineUp);
    case Key::Down:
      return Action(ActionKind::PreviewLineDown);
    case Key::PageUp:
      return Action(ActionKind::PreviewPageUp);
    case Key::PageDown:
      return Action(ActionKind::PreviewPageDown);
    case Key::Home:
      return Action(ActionKind::PreviewHome);
    case Key::End:
      return Action(ActionKind::PreviewEnd);
    case Key::Esc:
      return Action(ActionKind::Back);
    case Key::Char:
      // Only a lowercase q leaves the preview.
      if (code.ch == U'q') return Action(ActionKind::Back);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Action> map_key_input_prompt(const tui::KeyCode& code,
                                           const tui::Modifiers& modifiers) {
  switch (code.key) {
    case Key::Char:
      // Ctrl+C cancels the prompt; any other character is passed on with its ctrl flag.
      if (modifiers.ctrl && (code.ch == U'c' || code.ch == U'C')) {
        return Action(ActionKind::InputCancel);
      }
      return Action::character(ActionKind::InputChar, code.ch, modifiers.ctrl);
    case Key::Backspace:
      return Action(ActionKind::InputBackspace);
    case Key::Delete:
      return Action(ActionKind::InputDelete);
    case Key::Left:
      return Action(ActionKind::InputLeft);
    case Key::Right:
      return Action(ActionKind::InputRight);
    case Key::Home:
      return Action(ActionKind::InputHome);
    case Key::End:
      return Action(ActionKind::InputEnd);
    case Key::Enter:
      return Action(ActionKind::InputSubmit);
    case Key::Esc:
      return Action(ActionKind::InputCancel);
    default:
      return std::nullopt;
  }
}

bool message_takes_keys(const AppState& s) {
  // An error always takes the next key; a success message does so only when no transfer produced
  // it.
  return !s.error_message.empty() || (!s.success_message.empty() && !s.success_from_transfer);
}

std::optional<Action> map_key_to_action(const AppState& s, const tui::KeyCode& code,
                                        const tui::Modifiers& modifiers) {
  // A stream of finished transfers must not eat the keyboard: their successes are dismissed by
  // the key that acts (the event loop drops them as the key comes).
  if (message_takes_keys(s)) return Action(ActionKind::DismissMessage);
  switch (s.mode) {
    case AppMode::Normal:
      return map_key_normal(s, code);
    case AppMode::BucketForm:
      return map_key_bucket_form(s.bucket_form.role_arns.size(), s.bucket_form.focus, code);
    case AppMode::ProfileForm:
      return map_key_profile_form(s.profile_form.focus, code);
    case AppMode::SortDialog:
      if (code.key == Key::Up) return Action(ActionKind::SortOptionUp);
      if (code.key == Key::Down) return Action(ActionKind::SortOptionDown);
      if (code.key == Key::Enter) return Action(ActionKind::ApplySort);
      if (code.key == Key::Esc) return Action(ActionKind::Back);
      return std::nullopt;
    case AppMode::DeleteDialog:
      if (code.key == Key::Left) return Action(ActionKind::DeleteDialogLeft);
      // Tab moves right in the delete dialog, like the Right arrow.
      if (code.key == Key::Right || code.key == Key::Tab) {
        return Action(ActionKind::DeleteDialogRight);
      }
      if (code.key == Key::Enter) return Action(ActionKind::DeleteDialogConfirm);
      if (code.key == Key::Esc) return Action(ActionKind::Back);
      return std::nullopt;
    case AppMode::TextPreview:
      return map_key_text_preview(code);
    case AppMode::ImagePreview:
      if (code.key == Key::Esc || is_char(code, U'q')) return Action(ActionKind::Back);
      return std::nullopt;
    case AppMode::Input:
      return map_key_input_prompt(code, modifiers);
    case AppMode::Help:
      // Any key leaves the help screen.
      return Action(ActionKind::Back);
  }
  // Reached only for a mode value that the switch does not list.
  return std::nullopt;
}

}  // namespace kel
