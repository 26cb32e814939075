// The metadata editor's keys and its rows.
#include "app/metadata_editor.hpp"

#include <algorithm>
#include <optional>

#include "app/handlers/text_edit.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

using SystemField = std::optional<std::string> ObjectMetadata::*;

// The field of each name of SYSTEM_METADATA_KEYS, in the same order.
constexpr std::array<SystemField, SYSTEM_METADATA_KEYS.size()> kSystemFields = {
    &ObjectMetadata::content_type,
    &ObjectMetadata::cache_control,
    &ObjectMetadata::content_disposition,
    &ObjectMetadata::content_encoding,
    &ObjectMetadata::content_language,
    &ObjectMetadata::expires,
    &ObjectMetadata::website_redirect_location,
};

// Typing at the end of a buffer: a character is appended, Backspace takes the last one. True
// when the key was one of those.
bool type_into(std::string& text, const tui::KeyCode& code) {
  // The count is of characters, not bytes, so inserting at index n appends and n - 1 is the last
  // character. Backspace on an empty buffer changes nothing but still counts as handled, so the
  // caller's own switch never sees it.
  std::size_t n = text::char_count(text);
  if (code.key == tui::Key::Char) {
    insert_char_at(text, n, code.ch);
    return true;
  }
  if (code.key == tui::Key::Backspace) {
    if (n > 0) remove_char_at(text, n - 1);
    return true;
  }
  return false;
}

// Up and Down move `index` among `count` rows, stopping at both ends. True when the key was
// one of those.
bool move_within(std::size_t& index, std::size_t count, const tui::KeyCode& code) {
  // Up at row 0 and Down at the last row are still consumed, so they never fall through to the
  // caller's other keys.
  if (code.key == tui::Key::Up) {
    if (index > 0) --index;
    return true;
  }
  if (code.key == tui::Key::Down) {
    // Written as index + 1 < count so an empty list (count 0, index 0) leaves the index at 0
    // instead of moving it.
    if (index + 1 < count) ++index;
    return true;
  }
  return false;
}

}  // namespace

// The comparison is case-sensitive: "content-type" does not match "Content-Type".
bool metadata_key_exists(const std::vector<MetadataEntry>& entries, std::string_view name) {
  return std::ranges::any_of(entries, [&](const MetadataEntry& e) { return e.key == name; });
}

// adding_key wins over editing, and choosing_system_key only matters while adding_key is set.
MetadataEditorSubMode MetadataEditorState::sub_mode() const {
  if (adding_key) {
    return choosing_system_key ? MetadataEditorSubMode::ChooseSystemKey
                               : MetadataEditorSubMode::AddUserKey;
  }
  return editing ? MetadataEditorSubMode::EditValue : MetadataEditorSubMode::Browse;
}

// An added entry has both flags set and is still counted once.
std::size_t MetadataEditorState::changed_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      entries, [](const MetadataEntry& e) { return e.modified || e.is_new; }));
}

MetadataKeyOutcome MetadataEditorState::handle_key(const tui::KeyEvent& key) {
  const MetadataEditorSubMode mode = sub_mode();
  // Esc in either add sub-mode returns to Browse. In Browse, Esc reaches browse_key and closes the
  // editor. In EditValue, it only cancels the edit.
  if (key.code.key == tui::Key::Esc && adding_key) {  // both add sub-modes
    adding_key = false;
    choosing_system_key = false;
    new_key_buffer.clear();
    return MetadataKeyOutcome::KeepRunning;
  }
  switch (mode) {
    case MetadataEditorSubMode::ChooseSystemKey:
      choose_system_key(key.code);
      break;
    case MetadataEditorSubMode::AddUserKey:
      add_user_key(key.code);
      break;
    case MetadataEditorSubMode::EditValue:
      edit_value_key(key.code);
      break;
    case MetadataEditorSubMode::Browse:
      return browse_key(key.code);
  }
  return MetadataKeyOutcome::KeepRunning;
}

MetadataKeyOutcome MetadataEditorState::browse_key(const tui::KeyCode& code) {
  // With no rows, selected (0) is not below size (0), so F4 and F8 do nothing.
  const bool has_selection = selected < entries.size();
  if (move_within(selected, entries.size(), code)) return MetadataKeyOutcome::KeepRunning;
  switch (code.key) {
    case tui::Key::Esc:
      return MetadataKeyOutcome::Close;
    case tui::Key::F:
      switch (code.f) {
        case 2:
          // F2 saves only when a row is marked or one was removed. After only moving the
          // selection, F2 behaves like a plain close.
          return changed_count() > 0 || removed_any ? MetadataKeyOutcome::SaveAndClose
                                                    : MetadataKeyOutcome::Close;
        case 4:
          if (has_selection) {
            // Editing an existing row starts from its current value, unlike edit_row, which starts
            // empty.
            edit_buffer = entries[selected].value;
            editing = true;
          }
          break;
        case 7:
          new_key_buffer.clear();
          // F7 always opens the typed user-name sub-mode first; Tab switches to the system list.
          adding_key = true;
          break;
        case 8:
          if (has_selection) {
            // Removing the last row moves the selection up. With 3 rows and selected 2, the erase
            // leaves 2 rows and selected becomes 1. An empty list resets it to 0.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(selected));
            removed_any = true;
            if (!entries.empty() && selected >= entries.size()) selected = entries.size() - 1;
            if (entries.empty()) selected = 0;
          }
          break;
        case 10:
          // F10 closes without saving, whatever was changed.
          return MetadataKeyOutcome::Close;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return MetadataKeyOutcome::KeepRunning;
}

void MetadataEditorState::edit_value_key(const tui::KeyCode& code) {
  // Characters and Backspace go to the buffer first, so only the other keys reach the switch
  // below.
  if (type_into(edit_buffer, code)) return;
  switch (code.key) {
    case tui::Key::Enter:
      if (selected < entries.size()) {
        // Enter marks the row modified even when the value is unchanged, so it counts toward
        // changed_count and makes F2 save.
        entries[selected].value = edit_buffer;
        entries[selected].modified = true;
      }
      editing = false;
      edit_buffer.clear();
      break;
    case tui::Key::Esc:
      editing = false;
      edit_buffer.clear();
      break;
    default:
      break;
  }
}

// The buffer is cleared, so a row reached from the add sub-modes starts empty. This includes an
// existing system row picked again from the list, whose old value is not preloaded.
void MetadataEditorState::edit_row(std::size_t index) {
  selected = index;
  adding_key = false;
  choosing_system_key = false;
  edit_buffer.clear();
  editing = true;
}

void MetadataEditorState::append_entry_and_edit(std::string name) {
  // An added row starts empty, is marked both modified and new, and is opened for editing at its
  // index, the last one.
  entries.push_back(MetadataEntry{std::move(name), "", true, true});
  edit_row(entries.size() - 1);
}

void MetadataEditorState::add_user_key(const tui::KeyCode& code) {
  if (type_into(new_key_buffer, code)) return;
  switch (code.key) {
    case tui::Key::Tab:
      choosing_system_key = true;
      system_key_index = 0;
      break;
    case tui::Key::Enter:
      // Enter on an empty name stays in this sub-mode. Typing "owner" adds the row
      // "x-amz-meta-owner". No duplicate check is made here; metadata_to_write keeps the later
      // row's value.
      if (new_key_buffer.empty()) break;
      append_entry_and_edit(std::string(kUserMetadataPrefix) + new_key_buffer);
      new_key_buffer.clear();
      break;
    default:
      break;
  }
}

void MetadataEditorState::choose_system_key(const tui::KeyCode& code) {
  // system_key_index stays within the names of SYSTEM_METADATA_KEYS, so the lookup below is in
  // range.
  if (move_within(system_key_index, SYSTEM_METADATA_KEYS.size(), code)) return;
  switch (code.key) {
    case tui::Key::Tab:
      choosing_system_key = false;
      break;
    case tui::Key::Enter: {
      const std::string_view name = SYSTEM_METADATA_KEYS[system_key_index];
      if (!metadata_key_exists(entries, name)) {
        append_entry_and_edit(std::string(name));
        break;
      }
      // The name is there already: its own row gets the edit, so no other row is overwritten.
      auto found = std::ranges::find(entries, name, &MetadataEntry::key);
      // found cannot be end here, because metadata_key_exists just matched the same name.
      edit_row(static_cast<std::size_t>(found - entries.begin()));
      break;
    }
    default:
      break;
  }
}

std::vector<MetadataEntry> metadata_entries(const ObjectMetadata& metadata) {
  std::vector<MetadataEntry> out;
  for (std::size_t i = 0; i < SYSTEM_METADATA_KEYS.size(); ++i) {
    // Reads the field through its member pointer. Only fields that hold a value get a row, and
    // loaded rows start with both flags false.
    if (const auto& value = metadata.*kSystemFields[i]) {
      out.push_back(MetadataEntry{std::string(SYSTEM_METADATA_KEYS[i]), *value});
    }
  }
  for (const auto& [name, value] : metadata.user) {
    out.push_back(MetadataEntry{std::string(kUserMetadataPrefix) + name, value});
  }
  return out;
}

ObjectMetadata metadata_to_write(const std::vector<MetadataEntry>& entries,
                                 const ObjectMetadata& loaded) {
  ObjectMetadata out;
  // These four fields come from the loaded metadata, not from the rows, because the editor has no
  // rows for them.
  out.storage_class = loaded.storage_class;
  out.server_side_encryption = loaded.server_side_encryption;
  out.sse_kms_key_id = loaded.sse_kms_key_id;
  out.etag = loaded.etag;
  for (const MetadataEntry& e : entries) {
    if (e.key.starts_with(kUserMetadataPrefix)) {
      // As typed: a name that differs from another only in case is a name of its own here,
      // whatever the service makes of the two.
      out.user[e.key.substr(kUserMetadataPrefix.size())] = e.value;
      continue;
    }
    // A key that lacks the user prefix and is not one of the known system names is dropped. A
    // system name with no row leaves its field empty in the result.
    auto known = std::ranges::find(SYSTEM_METADATA_KEYS, e.key);
    if (known != SYSTEM_METADATA_KEYS.end()) {
      out.*kSystemFields[static_cast<std::size_t>(known - SYSTEM_METADATA_KEYS.begin())] = e.value;
    }
  }
  return out;
}

}  // namespace kel
