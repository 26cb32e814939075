// Moving panels between locations: the storage toggle, local folders, buckets, re-reads,
// paging, opening the selected row, going up a level, and the background S3 listing.
#include <algorithm>

#include "app/state.hpp"
#include "models/local.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace kel {

namespace fs = std::filesystem;

namespace {

// Converts the native path to UTF-8, substituting for anything that cannot be converted, so it can
// go into a message.
std::string path_text(const fs::path& p) {
  return text::to_utf8_lossy(p.native());
}

// Checks the message text for the phrase in either capitalisation.
bool mentions_permission_denied(const std::string& message) {
  return message.find("Permission denied") != std::string::npos ||
         message.find("permission denied") != std::string::npos;
}

// Falls back to "/" when no home folder is found.
fs::path home_or_root() {
  return platform::home_dir().value_or(fs::path("/"));
}

// One row less than the page so that one row stays in view. A height of 20 steps 19. Heights of 2
// or less step 1.
std::size_t page_step(const Panel& p) {
  return p.page_height > 2 ? p.page_height - 1 : 1;
}

// An empty list gives 0, so paging and moving on it keep the selection at 0.
std::size_t last_row(const Panel& p) {
  return p.list.visible.empty() ? 0 : p.list.visible.size() - 1;
}

// Rows of a finished listing: "..", then folders and objects named below the prefix. The prefix
// is cut here alone, once: a name may begin with it again ("inin.txt" below "in").
std::vector<PanelEntry> s3_entries(std::vector<S3ObjectInfo> items, const std::string& prefix) {
  std::vector<PanelEntry> rows;
  // The extra slot is for the ".." row.
  rows.reserve(items.size() + 1);
  rows.push_back(parent_entry());
  for (auto& item : items) {
    PanelEntry row;
    std::string_view rest = item.key;
    // A key that does not start with the prefix keeps its full name.
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (item.is_folder) {
      // Folder rows are named without their final "/" (the key keeps it), unless nothing
      // else would be left of the name.
      if (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
      row.name = std::string(rest);
      row.kind = EntryKind::Folder;
      row.data = entry_data::S3Object{std::move(item.key), 0};
    } else {
      row.name = std::string(rest);
      row.kind = EntryKind::File;
      // A negative size is shown as 0, while the row's data keeps the size as listed.
      row.size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0));
      row.modified = item.last_modified;
      row.data = entry_data::S3Object{std::move(item.key), item.size};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const BucketConfig* find_bucket_by_name(const std::vector<BucketConfig>& list,
                                        std::string_view name) {
  for (const auto& b : list) {
    // The pointer is into `list`, so callers keep that vector alive while they use it.
    if (b.name == name) return &b;
  }
  return nullptr;
}

// The prefix one level up: the final "/" cut, then everything up to the last "/". Only one
// "/" goes: below "a//" lies a folder of an empty name whose parent is "a/".
std::string parent_prefix(std::string_view prefix) {
  // "a/b/" gives "a/". "a/" gives "", the bucket root.
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  std::size_t slash = prefix.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(prefix.substr(0, slash)) + "/";
}

// Puts the panel on a location whose rows are built already, the first row selected.
void show(Panel& p, PanelLocation where, std::vector<PanelEntry> rows) {
  // Rows go in before the location changes, and the selection returns to the first row.
  p.list.set_entries(std::move(rows));
  p.set_location(std::move(where));
  p.selected = 0;
}

}  // namespace

void AppState::toggle_local_s3() {
  Panel& p = active();
  // Leaving Local builds a whole new panel for the profile list, so its old state is dropped. Its
  // generation is one above the old one, so poll_s3_listing discards a listing started for the old
  // panel.
  if (std::holds_alternative<location::Local>(p.location)) {
    Panel fresh;
    fresh.location = location::Profiles{};
    fresh.generation = p.generation + 1;
    fresh.list.set_entries(profile_entries(config.aws_profiles));
    p = std::move(fresh);
    return;
  }
  // From any non-local location the panel goes to the home folder. If that folder cannot be read,
  // the panel stays as it was and no message is shown.
  fs::path home = home_or_root();
  auto items = read_local_folder(home);
  if (!items) return;
  // A ".." row is added only when the home folder has a parent.
  p.list.set_entries(local_entries(std::move(*items), parent_folder(home).has_value()));
  p.set_location(location::Local{std::move(home)});
  p.selected = 0;
}

void AppState::enter_local_folder(fs::path folder) {
  auto items = read_local_folder(folder);
  if (!items) {
    // The read's error text picks the message: a permission failure gets a shorter wording than
    // other failures.
    const std::string& why = items.error().message();
    if (mentions_permission_denied(why)) {
      set_error("Permission denied: Cannot access '" + path_text(folder) + "'");
    } else {
      set_error("Cannot access '" + path_text(folder) + "': " + why);
    }
    return;
  }
  Panel& p = active();
  // A folder entered always leads up: at a root its ".." opens the drive list.
  p.list.set_entries(local_entries(std::move(*items), true));
  p.set_location(location::Local{std::move(folder)});
  p.selected = 0;
}

Result<void> AppState::connect_bucket(const std::string& profile, const std::string& bucket) {
  // `buckets` holds the copy that `cfg` points into, so it must outlive every use of cfg below.
  std::vector<BucketConfig> buckets = config.buckets_of(profile);
  const BucketConfig* cfg = find_bucket_by_name(buckets, bucket);
  if (cfg == nullptr) return fail("Bucket config not found");
  auto manager = S3Manager::create(bucket, cfg->role_chain, profile, cfg->region, cfg->endpoint_url,
                                   cfg->path_style);
  if (!manager) {
    const std::string& why = manager.error().message();
    // A connection failure is shown as a message and not returned as an error, so the caller sees
    // an empty result either way.
    if (why.find("AccessDenied") != std::string::npos) {
      set_error("Access denied to bucket '" + bucket + "': Check permissions");
    } else {
      set_error("Failed to connect to bucket '" + bucket + "': " + why);
    }
    return {};
  }
  // The connection must be on the active panel before the listing starts, because start_s3_listing
  // reads it from there.
  active().set_connection(std::make_shared<S3Manager>(std::move(*manager)));
  // The first listing starts at the bucket's base prefix, or at the root when none is set.
  start_s3_listing(profile, bucket, cfg->base_prefix.value_or(""));
  return {};
}

void AppState::reload_inactive_local_panel() {
  // Only a panel at a local folder is re-read; any other panel is left alone.
  Panel& p = inactive();
  auto* loc = std::get_if<location::Local>(&p.location);
  if (loc == nullptr) return;
  auto items = read_local_folder(loc->path);
  if (!items) {
    const std::string& why = items.error().message();
    if (mentions_permission_denied(why)) {
      set_error("Permission denied: Cannot reload '" + path_text(loc->path) + "'");
    } else {
      set_error("Cannot reload '" + path_text(loc->path) + "': " + why);
    }
    return;
  }
  p.list.set_entries(local_entries(std::move(*items), parent_folder(loc->path).has_value()));
}

void AppState::reload_inactive_s3_panel() {
  auto* loc = std::get_if<location::S3>(&inactive().location);
  if (loc == nullptr) return;
  // The location is copied because its fields are moved into the call. Flipping active_panel (0
  // and 1 swap) makes start_s3_listing use the inactive panel's connection and record that panel's
  // index and generation. It is flipped back straight after.
  location::S3 copy = *loc;
  active_panel ^= 1;
  start_s3_listing(std::move(copy.profile), std::move(copy.bucket), std::move(copy.prefix));
  active_panel ^= 1;
}

void AppState::page_up() {
  Panel& p = active();
  std::size_t step = page_step(p);
  // Stops at the first row. From row 5 with a step of 19, the selection goes to 0.
  p.selected = p.selected > step ? p.selected - step : 0;
  p.keep_selection_in_view();
}

void AppState::page_down() {
  Panel& p = active();
  // Stops at the last visible row.
  p.selected = std::min(p.selected + page_step(p), last_row(p));
  p.keep_selection_in_view();
}

void AppState::select_previous() {
  Panel& p = active();
  // Does nothing at the first row.
  if (p.selected == 0) return;
  --p.selected;
  p.keep_selection_in_view();
}

void AppState::select_next() {
  Panel& p = active();
  // Does nothing at the last row, and on an empty list.
  if (p.selected >= last_row(p)) return;
  ++p.selected;
  p.keep_selection_in_view();
}

void AppState::start_s3_listing(std::string profile, std::string bucket, std::string prefix) {
  Panel& p = active();
  // Only one listing runs at a time: a request made while another is pending is dropped. A panel
  // with no connection cannot list.
  if (pending_listing || !p.connection) return;
  // The task gets its own copy of the manager, so later changes to the panel's connection do not
  // affect a running listing.
  S3Manager connection = *p.connection;
  // The prefix is copied separately because `prefix` itself is moved into the pending record.
  std::string task_prefix = prefix;
  PendingListing pending{
      std::move(profile),
      std::move(bucket),
      std::move(prefix),
      runtime::spawn([connection = std::move(connection),
                      task_prefix = std::move(task_prefix)](std::stop_token stop) {
        return connection.list_objects(task_prefix, stop);
      }),
      active_panel,
      p.generation,
  };
  // The panel index and generation recorded here let poll_s3_listing tell whether the panel has
  // moved on since.
  pending_listing.emplace(std::move(pending));
}

bool AppState::poll_s3_listing() {
  // Never waits. It returns false when nothing is pending or the task is still running, and true
  // once a listing has been consumed, whatever its outcome.
  if (!pending_listing || !pending_listing->task.is_finished()) return false;
  // The pending record is cleared before the join, so a new listing can start even if this one
  // failed or threw.
  PendingListing done = std::move(*pending_listing);
  pending_listing.reset();
  // This failure stands if join throws.
  Result<std::vector<S3ObjectInfo>> result = fail("Listing ended unexpectedly");
  try {
    result = done.task.join();
  } catch (const std::exception& e) {
    result = fail(std::string("Listing ended unexpectedly: ") + e.what());
  }
  Panel& target = panel(done.panel);
  // The panel has moved on since the listing started: what it found no longer applies.
  if (target.generation != done.generation) return true;
  // On failure only the message changes; the panel stays on the location it showed before.
  if (!result) {
    set_error(result.error().message());
    return true;
  }
  // The panel's location changes only once rows arrive, so it stays where it was until then.
  target.list.set_entries(s3_entries(std::move(*result), done.prefix));
  target.set_location(
      location::S3{std::move(done.profile), std::move(done.bucket), std::move(done.prefix)});
  // A window left far down by the old rows would otherwise snap to the first move.
  target.selected = 0;
  target.scroll = 0;
  return true;
}

Result<void> AppState::enter_parent() {
  Panel& p = active();
  // The filter never hides the ".." row, so a panel that has one shows it.
  const bool has_parent_row = std::ranges::any_of(
      p.list.entries, [](const PanelEntry& e) { return e.kind == EntryKind::Parent; });
  if (!has_parent_row) return {};

  // Drive and profile lists lead back to the mode choice.
  if (std::holds_alternative<location::Drives>(p.location) ||
      std::holds_alternative<location::Profiles>(p.location)) {
    show(p, location::SelectMode{}, root_entries());
  } else if (std::holds_alternative<location::Buckets>(p.location)) {
    // The location is set directly instead of through show, and the generation goes up so a
    // listing still pending for this panel is discarded.
    p.list.set_entries(profile_entries(config.aws_profiles));
    p.location = location::Profiles{};  // the connection stays as it is
    ++p.generation;
    p.selected = 0;
  } else if (auto* s3 = std::get_if<location::S3>(&p.location)) {
    std::vector<BucketConfig> list = config.buckets_of(s3->profile);
    const BucketConfig* cfg = find_bucket_by_name(list, s3->bucket);
    std::string base = cfg && cfg->base_prefix ? *cfg->base_prefix : "";
    // At the bucket root or at its base prefix, going up returns to the bucket list and drops the
    // connection.
    if (s3->prefix.empty() || s3->prefix == base) {
      std::string profile = s3->profile;
      show(p, location::Buckets{profile}, bucket_entries(std::move(list)));
      p.set_connection(nullptr);
      return {};
    }
    std::string up = parent_prefix(s3->prefix);
    // The comparison is lexicographic and keeps the panel from going above the base prefix. With
    // base "data/logs/" and prefix "data/x/", the parent "data/" sorts before base, so the listing
    // goes to "data/logs/" instead.
    if (up < base) up = base;
    location::S3 copy = *s3;
    // The listing runs in the background; the panel moves only when poll_s3_listing finishes it.
    start_s3_listing(std::move(copy.profile), std::move(copy.bucket), std::move(up));
  } else if (auto* local = std::get_if<location::Local>(&p.location)) {
    // Goes to the parent folder if there is one. At a root, it goes to the drive list when drives
    // are listed, and otherwise to the mode choice.
    if (auto up = parent_folder(local->path)) {
      enter_local_folder(*up);
    } else if (auto drives = list_drives(); !drives.empty()) {
      show(p, location::Drives{}, drive_entries(std::move(drives)));
    } else {
      show(p, location::SelectMode{}, root_entries());
    }
  }
  return {};
}

Result<void> AppState::enter_selected() {
  Panel& p = active();
  const PanelEntry* row = p.list.visible_entry(p.selected);
  // No row at the selection means there is nothing to open.
  if (row == nullptr) return {};
  if (row->kind == EntryKind::Parent) return enter_parent();

  if (std::holds_alternative<location::SelectMode>(p.location)) {
    if (auto* m = std::get_if<entry_data::Mode>(&row->data)) {
      // The mode row's id picks the storage: "s3" opens the profile list and "local" opens the
      // home folder.
      if (m->id == "s3") {
        show(p, location::Profiles{}, profile_entries(config.aws_profiles));
      } else if (m->id == "local") {
        enter_local_folder(home_or_root());
      }
    }
  } else if (std::holds_alternative<location::Drives>(p.location)) {
    if (auto* d = std::get_if<entry_data::Drive>(&row->data)) enter_local_folder(d->path);
  } else if (std::holds_alternative<location::Profiles>(p.location)) {
    if (auto* n = std::get_if<entry_data::Name>(&row->data)) {
      std::string name = n->name;
      const ProfileConfig* profile = config.find_profile(name);
      std::string script = profile && profile->setup_script ? *profile->setup_script : "";
      // A profile with a non-blank setup script only records it as pending, and the panel does not
      // move here. Without one, the bucket list opens at once.
      if (!text::is_blank(script)) {
        pending_setup_script = PendingSetupScript{script, name, std::nullopt, true};
      } else {
        show(p, location::Buckets{name}, bucket_entries(config.buckets_of(name)));
      }
    }
  } else if (auto* buckets = std::get_if<location::Buckets>(&p.location)) {
    if (auto* b = std::get_if<entry_data::Bucket>(&row->data)) {
      std::string profile = buckets->profile;
      // The names are copied before connect_bucket, which changes the active panel's connection.
      std::string name = b->config().name;
      return connect_bucket(profile, name);
    }
  } else if (auto* s3 = std::get_if<location::S3>(&p.location)) {
    if (row->kind == EntryKind::Folder) {
      if (auto* obj = std::get_if<entry_data::S3Object>(&row->data)) {
        // A folder row's key keeps its final "/", so it is used as the new prefix unchanged.
        location::S3 copy = *s3;
        start_s3_listing(std::move(copy.profile), std::move(copy.bucket), obj->key);
      }
    }
  } else if (std::holds_alternative<location::Local>(p.location)) {
    if (row->kind == EntryKind::Folder) {
      // Only folder rows can be opened; other local rows do nothing here.
      if (auto* item = std::get_if<entry_data::Local>(&row->data)) enter_local_folder(item->path);
    }
  }
  return {};
}

}  // namespace kel
