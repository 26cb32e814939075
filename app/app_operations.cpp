// The file operations of the active panel: rename, create folder and the confirmed delete, on
// local folders and on S3 locations.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "models/local.hpp"
#include "models/paths.hpp"
#include "platform/text.hpp"

namespace kel {

namespace fs = std::filesystem;

namespace {

// Re-reads the active panel's local folder, with ".." exactly when it has a parent; a failed
// read keeps the old rows.
void reread_local(AppState& s, const fs::path& folder) {
  if (auto items = read_local_folder(folder)) {
    s.active().list.set_entries(
        local_entries(std::move(*items), parent_folder(folder).has_value()));
  }
}

// The prompt shows a path whose bytes are not UTF-8 with U+FFFD in their place; the parts of
// the typed text that still read as the source's own stand for the source's real bytes.
fs::path typed_local_path(const fs::path& source, const std::string& typed) {
  auto shown = [](const fs::path& p) { return text::to_utf8_lossy(p.native()); };
  if (typed == shown(source)) return source;
  fs::path dest(typed);
  if (dest.has_filename() && shown(dest.parent_path()) == shown(source.parent_path())) {
    return source.parent_path() / dest.filename();
  }
  return dest;
}

// The last step of a rename within S3: deletes the source only while it is the version that
// was copied, since one written meanwhile would be lost with it. None once it is deleted, else
// the text that says why it was not and what is left.
std::optional<std::string> delete_copied_source(const S3Manager& connection, const std::string& key,
                                                const ObjectVersion& copied) {
  Result<std::optional<ObjectVersion>> now = connection.get_object_version(key);
  if (!now) {
    return s3_rules::short_error(
               "Copy made, but the source was not deleted: it could not be checked", now.error())
        .message();
  }
  if (!*now) return std::string(s3_rules::kRenameSourceDeletedText);
  if (**now != copied) return std::string(s3_rules::kRenameSourceChangedText);
  // The delete names the copied ETag too, for a write that lands after the look above, where
  // the server checks the condition.
  Result<void> deleted = connection.delete_object(key, copied.etag);
  if (deleted) return std::nullopt;
  if (s3_rules::refused_condition(deleted.error())) {
    return std::string(s3_rules::kRenameSourceChangedText);
  }
  if (s3_rules::missing_key(deleted.error())) {
    return std::string(s3_rules::kRenameSourceDeletedText);
  }
  return s3_rules::short_error("Copy made, but the source was not deleted", deleted.error())
      .message();
}

Result<void> from_error_code(const std::error_code& ec) {
  if (!ec) return {};
  return fail(Error::from_errno(ec.value()));
}

}  // namespace

Result<void> AppState::rename_file(const EntryTarget& from, const std::string& to) {
  PanelLocation where = active().location;
  if (auto* local = std::get_if<location::Local>(&where)) {
    fs::path source = std::holds_alternative<target::LocalPath>(from)
                          ? std::get<target::LocalPath>(from).path
                          : fs::path(target_text(from));
    if (std::rename(source.c_str(), typed_local_path(source, to).c_str()) != 0) {
      return fail(Error::from_errno(errno));
    }
    reread_local(*this, local->path);
    set_success("File renamed successfully");
    return {};
  }
  if (auto* s3 = std::get_if<location::S3>(&where)) {
    if (!active().connection) return {};
    S3Manager connection = *active().connection;
    // A listed key is used as it is, even one that looks like an "s3://" address; only the
    // typed new name may be written as an address. A name left as it was names the same key.
    const auto* listed = std::get_if<target::S3Key>(&from);
    std::string source_key = listed ? listed->key : s3_key_of(target_text(from));
    std::string dest_key = listed && to == listed->key ? listed->key : s3_key_of(to);
    // Renaming an object onto its own key would copy it onto itself and then delete the only
    // copy: there is nothing to do.
    if (source_key == dest_key) return {};
    Result<ObjectVersion> copied = connection.copy_object(source_key, dest_key);
    // After a copy the new key is there whether or not the source went, so the panel is listed
    // again in every case. A failed copy made nothing: its rows are stale only when the source
    // changed under it, and a listing started for nothing would take the place of the one that
    // the corrected rename that usually follows starts.
    if (!copied) {
      if (s3_rules::is_source_changed(copied.error())) {
        start_s3_listing(s3->profile, s3->bucket, s3->prefix);
      }
      return fail(std::move(copied.error()));
    }
    std::optional<std::string> kept = delete_copied_source(connection, source_key, *copied);
    start_s3_listing(s3->profile, s3->bucket, s3->prefix);
    if (kept) {
      set_error(std::move(*kept));
    } else {
      set_success("File renamed successfully");
    }
  }
  return {};
}

Result<void> AppState::create_folder(const std::string& name) {
  if (text::is_blank(name)) {
    set_error("Folder name cannot be empty");
    return {};
  }
  PanelLocation where = active().location;
  if (auto* local = std::get_if<location::Local>(&where)) {
    fs::path target = local->path / name;
    std::error_code ec;
    if (!fs::create_directory(target, ec)) {
      if (ec) return from_error_code(ec);
      return fail(Error::from_errno(EEXIST));
    }
    reread_local(*this, local->path);
    return {};
  }
  if (auto* s3 = std::get_if<location::S3>(&where)) {
    if (!active().connection) return {};
    S3Manager connection = *active().connection;
    if (auto made = connection.create_folder(s3->prefix + name + "/"); !made) return made;
    start_s3_listing(s3->profile, s3->bucket, s3->prefix);
  }
  return {};
}

Result<void> AppState::delete_confirmed() {
  EntryTarget what = delete_confirmation.target;
  const bool is_dir = delete_confirmation.is_dir;
  PanelLocation where = active().location;
  if (std::holds_alternative<location::Buckets>(where)) return delete_selected_bucket_config();
  if (auto* s3 = std::get_if<location::S3>(&where)) {
    if (!active().connection) return {};
    S3Manager connection = *active().connection;
    // The target is the row's own key; nothing is parsed out of it.
    std::string key = std::holds_alternative<target::S3Key>(what)
                          ? std::get<target::S3Key>(what).key
                          : s3_key_of(target_text(what));
    if (auto deleted = connection.delete_object(key); !deleted) return deleted;
    start_s3_listing(s3->profile, s3->bucket, s3->prefix);
    set_success("Deleted: " + delete_confirmation.name);
    return {};
  }
  if (auto* local = std::get_if<location::Local>(&where)) {
    fs::path path = std::holds_alternative<target::LocalPath>(what)
                        ? std::get<target::LocalPath>(what).path
                        : fs::path(target_text(what));
    std::error_code ec;
    if (is_dir) {
      fs::remove_all(path, ec);
    } else if (!fs::remove(path, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) return from_error_code(ec);
    reread_local(*this, local->path);
    set_success("Deleted: " + delete_confirmation.name);
  }
  return {};
}

}  // namespace kel
