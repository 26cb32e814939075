// The bucket and profile forms, the prompts, the sort choice and delete requests.
#include <algorithm>

#include "app/handlers/text_edit.hpp"
#include "app/state.hpp"
#include "models/local.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

// Blank text becomes none, so an optional configuration field is left unset instead of being
// stored as spaces.
std::optional<std::string> unless_blank(const std::string& s) {
  if (text::is_blank(s)) return std::nullopt;
  return s;
}

// The focused text of the bucket form, or none on the path-style box and the buttons.
std::string* bucket_form_text(BucketForm& f) {
  switch (f.focus) {
    case 0:
      return &f.name;
    case 1:
      return &f.base_folder;
    case 2:
      return &f.description;
    case 3:
      return &f.region;
    case 4:
      return &f.endpoint_url;
    default:
      break;
  }
  // Role rows start at focus 6. With two roles, focus 6 and 7 map to role_arns[0] and
  // role_arns[1], and focus 8 and up give null.
  if (f.focus >= 6 && f.focus < 6 + f.role_arns.size()) return &f.role_arns[f.focus - 6];
  return nullptr;
}

// Focus 0 and 1 are the two text boxes; focus 2 and 3 hold no text.
std::string* profile_form_text(ProfileForm& f) {
  if (f.focus == 0) return &f.description;
  if (f.focus == 1) return &f.setup_script;
  return nullptr;
}

// This counts characters, not bytes, so form cursors are character positions; with no focused text
// the length is 0.
std::size_t length_of(const std::string* t) {
  return t ? text::char_count(*t) : 0;
}

// The keys both forms share. Returns false for a key it does not handle.
bool edit_focused_text(std::string* t, std::size_t& cursor, const Action& a, ActionKind left,
                       ActionKind right, ActionKind home, ActionKind end, ActionKind del,
                       ActionKind chr, ActionKind backspace) {
  // Left, Home and End work even without a text, and End then puts the cursor at 0. Right, Delete,
  // Char and Backspace need a focused text. Each form passes its own kinds, so this routine serves
  // both forms.
  if (a.kind == left) {
    if (cursor > 0) --cursor;
  } else if (a.kind == right) {
    if (t && cursor < length_of(t)) ++cursor;
  } else if (a.kind == home) {
    cursor = 0;
  } else if (a.kind == end) {
    cursor = length_of(t);
  } else if (a.kind == del) {
    if (t && cursor < length_of(t)) remove_char_at(*t, cursor);
  } else if (a.kind == chr) {
    if (t) insert_char_at(*t, cursor, a.ch);
  } else if (a.kind == backspace) {
    // The cursor steps back first and the character now under it is removed. Example: "abc" with
    // the cursor at 2 gives cursor 1 and "ac".
    if (t && cursor > 0) {
      --cursor;
      remove_char_at(*t, cursor);
    }
  } else {
    return false;
  }
  return true;
}

// This is non-null only on a bucket list with a non-parent bucket row selected; it points into
// that row's data.
const BucketConfig* selected_bucket(const Panel& p) {
  if (!std::holds_alternative<location::Buckets>(p.location)) return nullptr;
  const PanelEntry* row = p.list.visible_entry(p.selected);
  if (row == nullptr || row->kind == EntryKind::Parent) return nullptr;
  auto* b = std::get_if<entry_data::Bucket>(&row->data);
  return b ? &b->config() : nullptr;
}

// The panel on the bucket list of `profile` shows what the store holds. Called after every
// save, failed ones too: a save may have read the file again before it failed.
void show_stored_buckets(Panel& p, const ConfigStore& config, const std::string& profile) {
  // A panel showing another location or another profile's buckets is left alone.
  auto* loc = std::get_if<location::Buckets>(&p.location);
  if (loc == nullptr || loc->profile != profile) return;
  p.list.set_entries(bucket_entries(config.buckets_of(profile)));
  // Rows may be fewer now, so the selection is clamped to the last row, or to 0 when no rows are
  // left.
  if (p.selected >= p.list.visible.size())
    p.selected = p.list.visible.empty() ? 0 : p.list.visible.size() - 1;
}

}  // namespace

// The form opens only from a bucket list and takes that list's profile. It starts with one blank
// role row, so the role section has a field to type into.
void AppState::open_new_bucket_form() {
  auto* loc = std::get_if<location::Buckets>(&active().location);
  if (loc == nullptr) return;
  bucket_form = BucketForm{};
  bucket_form.profile = loc->profile;
  bucket_form.region = default_region();
  bucket_form.role_arns = {""};
  enter_mode(AppMode::BucketForm);
}

void AppState::open_edit_bucket_form() {
  const BucketConfig* b = selected_bucket(active());
  if (b == nullptr) return;
  BucketForm f;
  f.profile = std::get<location::Buckets>(active().location).profile;
  f.name = b->name;
  f.region = b->region;
  f.base_folder = b->base_prefix.value_or("");
  f.description = b->description.value_or("");
  f.endpoint_url = b->endpoint_url.value_or("");
  f.path_style = b->path_style.value_or(false);
  // An empty chain is shown as one blank row, like a new form; blank rows are dropped on save.
  f.role_arns = b->role_chain.empty() ? std::vector<std::string>{""} : b->role_chain;
  bucket_form = std::move(f);
  enter_mode(AppMode::BucketForm);
}

// Up and Down put the cursor at the end of the newly focused text. Down stops at 7 + rows, so with
// one role focus runs from 0 to 8.
void AppState::handle_bucket_form_key(const Action& a) {
  BucketForm& f = bucket_form;
  const std::size_t rows = f.role_arns.size();
  switch (a.kind) {
    case ActionKind::BucketFormUp:
      if (f.focus > 0) --f.focus;
      f.cursor = length_of(bucket_form_text(f));
      return;
    case ActionKind::BucketFormDown:
      if (f.focus < 7 + rows) ++f.focus;
      f.cursor = length_of(bucket_form_text(f));
      return;
    // The new role row is appended without moving focus.
    case ActionKind::BucketFormAddRole:
      f.role_arns.emplace_back();
      return;
    case ActionKind::BucketFormRemoveRole:
      // At least one role row always remains.
      if (rows < 2) return;
      f.role_arns.pop_back();
      // Any focus from the removed row onward moves to the new last role row. Example: three roles
      // with focus 9 become two roles with focus 7.
      if (f.focus >= 6 + f.role_arns.size()) f.focus = 5 + f.role_arns.size();
      f.cursor = std::min(f.cursor, length_of(bucket_form_text(f)));
      return;
    case ActionKind::BucketFormChar:
      // On the path-style box only a space matters: it toggles the flag, and other characters are
      // dropped instead of reaching a text.
      if (f.focus == 5) {
        if (a.ch == U' ') f.path_style = !f.path_style;
        return;
      }
      break;
    default:
      break;
  }
  // Keys the shared editor does not handle are ignored.
  edit_focused_text(bucket_form_text(f), f.cursor, a, ActionKind::BucketFormLeft,
                    ActionKind::BucketFormRight, ActionKind::BucketFormHome,
                    ActionKind::BucketFormEnd, ActionKind::BucketFormDelete,
                    ActionKind::BucketFormChar, ActionKind::BucketFormBackspace);
}

Result<void> AppState::save_bucket_form() {
  const BucketForm& f = bucket_form;
  // With a blank name nothing is stored and no message is set, yet success is returned.
  if (text::is_blank(f.name)) return {};
  BucketConfig b;
  b.name = f.name;
  for (const auto& arn : f.role_arns) {
    if (!text::is_blank(arn)) b.role_chain.push_back(arn);
  }
  b.region = f.region;
  b.description = unless_blank(f.description);
  b.base_prefix = unless_blank(f.base_folder);
  b.endpoint_url = unless_blank(f.endpoint_url);
  // path_style is stored only when set, so an unticked box leaves the field absent.
  if (f.path_style) b.path_style = true;
  auto saved = config.upsert_bucket(f.profile, std::move(b));
  // The list is refreshed before the result is checked, as described at show_stored_buckets.
  show_stored_buckets(active(), config, f.profile);
  if (!saved) return saved;
  success_message = "Bucket configuration saved!";
  return {};
}

// The form opens only on a profile row; a profile with no stored configuration starts with empty
// fields.
void AppState::open_profile_form() {
  Panel& p = active();
  if (!std::holds_alternative<location::Profiles>(p.location)) return;
  const PanelEntry* row = p.list.visible_entry(p.selected);
  if (row == nullptr || row->kind == EntryKind::Parent) return;
  auto* n = std::get_if<entry_data::Name>(&row->data);
  if (n == nullptr) return;
  ProfileForm f;
  f.profile = n->name;
  if (const ProfileConfig* cfg = config.find_profile(f.profile)) {
    f.description = cfg->description.value_or("");
    f.setup_script = cfg->setup_script.value_or("");
  }
  profile_form = std::move(f);
  enter_mode(AppMode::ProfileForm);
}

void AppState::handle_profile_form_key(const Action& a) {
  ProfileForm& f = profile_form;
  if (a.kind == ActionKind::ProfileFormUp) {
    if (f.focus > 0) --f.focus;
    f.cursor = length_of(profile_form_text(f));
    return;
  }
  if (a.kind == ActionKind::ProfileFormDown) {
    // Focus runs from 0 to 3.
    if (f.focus < 3) ++f.focus;
    f.cursor = length_of(profile_form_text(f));
    return;
  }
  edit_focused_text(profile_form_text(f), f.cursor, a, ActionKind::ProfileFormLeft,
                    ActionKind::ProfileFormRight, ActionKind::ProfileFormHome,
                    ActionKind::ProfileFormEnd, ActionKind::ProfileFormDelete,
                    ActionKind::ProfileFormChar, ActionKind::ProfileFormBackspace);
}

Result<void> AppState::save_profile_form() {
  const ProfileForm& f = profile_form;
  // Blank fields are passed as none, so clearing a field removes it from the stored profile.
  if (auto saved = config.set_profile_details(f.profile, unless_blank(f.description),
                                              unless_blank(f.setup_script));
      !saved) {
    return saved;
  }
  success_message = "Profile configuration saved!";
  return {};
}

Result<void> AppState::delete_selected_bucket_config() {
  Panel& p = active();
  const BucketConfig* b = selected_bucket(p);
  if (b == nullptr) return {};
  // The name and profile are copied out before the store changes and the rows are rebuilt, since b
  // points into the row's data.
  std::string name = b->name;
  std::string profile = std::get<location::Buckets>(p.location).profile;
  auto saved = config.remove_bucket(profile, name);
  // The selection is recorded before the refresh, because show_stored_buckets may clamp it.
  const std::size_t selected = p.selected;
  show_stored_buckets(p, config, profile);
  if (!saved) return saved;
  // After a successful delete the selection moves to the row above. Example: deleting row 2
  // selects row 1, and a delete at row 0 keeps the clamped 0.
  if (selected > 0) p.selected = selected - 1;
  set_success("Bucket '" + name + "' deleted!");
  return {};
}

void AppState::open_filter_prompt() {
  input.purpose = input_prompt::Filter{};
  input.text.clear();
  input.cursor = 0;
  input.prompt = "Filter (use * as wildcard and empty for reset) press ENTER to apply:";
  enter_mode(AppMode::Input);
}

// A blank pattern clears the filter. Files and folders are both shown again, and the selection
// returns to the top because the visible rows change.
void AppState::apply_filter(const std::string& pattern) {
  Panel& p = active();
  if (text::is_blank(pattern)) {
    p.list.filter.reset();
  } else {
    p.list.filter = pattern;
  }
  p.list.show_files = true;
  p.list.show_folders = true;
  p.list.refresh();
  p.selected = 0;
}

// The prompt is filled with the row's own key or path, kept typed in rename_original, so
// rename_file can match typed text against the real source.
void AppState::open_rename_prompt() {
  Panel& p = active();
  const PanelEntry* row = p.list.visible_entry(p.selected);
  if (row == nullptr) return;
  EntryTarget original;
  if (std::holds_alternative<location::S3>(p.location)) {
    auto* obj = std::get_if<entry_data::S3Object>(&row->data);
    if (obj == nullptr) return;
    original = target::S3Key{obj->key};
  } else if (std::holds_alternative<location::Local>(p.location)) {
    auto* item = std::get_if<entry_data::Local>(&row->data);
    if (item == nullptr) return;
    original = target::LocalPath{item->path};
  } else {
    return;
  }
  input.text = target_text(original);
  input.rename_original = std::move(original);
  input.cursor = text::char_count(input.text);
  input.purpose = input_prompt::Rename{};
  input.prompt = "Rename to:";
  enter_mode(AppMode::Input);
}

// Folders can be made only in file panels.
void AppState::open_create_folder_prompt() {
  const PanelLocation& loc = active().location;
  if (!std::holds_alternative<location::S3>(loc) && !std::holds_alternative<location::Local>(loc)) {
    return;
  }
  input.purpose = input_prompt::CreateFolder{};
  input.text.clear();
  input.cursor = 0;
  input.prompt = "Folder name:";
  enter_mode(AppMode::Input);
}

// The index chosen in the sort dialog becomes the panel's sort mode, and the selection goes back
// to the top of the re-sorted rows.
void AppState::apply_sort() {
  Panel& p = active();
  p.list.sort_mode = sort_mode_from_index(sort_selection);
  p.list.refresh();
  p.selected = 0;
}

void AppState::request_delete() {
  Panel& p = active();
  // A bucket configuration is deleted at once, without the dialog, and a failure is shown as an
  // error.
  if (selected_bucket(p) != nullptr) {
    if (auto deleted = delete_selected_bucket_config(); !deleted) {
      set_error(deleted.error().message());
    }
    return;
  }
  const PanelEntry* row = p.list.visible_entry(p.selected);
  // The ".." row and rows without an S3 object or local item cannot be deleted.
  if (row == nullptr || row->kind == EntryKind::Parent) return;
  EntryTarget t;
  if (auto* obj = std::get_if<entry_data::S3Object>(&row->data)) {
    t = target::S3Key{obj->key};
  } else if (auto* item = std::get_if<entry_data::Local>(&row->data)) {
    t = target::LocalPath{item->path};
  } else {
    return;
  }
  // The Delete key names the target as it is: an object by its bare key, a file by its path.
  std::string shown = target_text(t);
  delete_confirmation = DeleteConfirmation{std::move(t), row->name, 0,
                                           row->kind == EntryKind::Folder, std::move(shown)};
  enter_mode(AppMode::DeleteDialog);
}

}  // namespace kel
