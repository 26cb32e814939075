// The directory copy: its start on F5, its run on the prompt's Enter, and the queue entries it
// appends. The transfers themselves run later, one at a time, through the queue.
#include "application/dir_copy.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "app/keymap.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

namespace fs = std::filesystem;

// The part of `path` below `source`, compared by whole components; a path that does not lie
// under `source` is used whole.
fs::path relative_part(const fs::path& path, fs::path source) {
  if (!source.has_filename() && source.has_relative_path()) source = source.parent_path();
  auto p = path.begin();
  for (auto s = source.begin(); s != source.end(); ++s, ++p) {
    if (p == path.end() || *p != *s) return path;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

// The key with the prefix taken off its front, byte for byte; a key that does not begin with it
// is used whole.
std::string relative_key(const std::string& key, const std::string& prefix) {
  return key.starts_with(prefix) ? key.substr(prefix.size()) : key;
}

std::uint64_t listed_size(std::int64_t size) {
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

void open_destination_prompt(AppState& app, std::string label, std::string text) {
  app.input.cursor = text::char_count(text);
  app.input.text = std::move(text);
  app.input.prompt = std::move(label);
  app.enter_mode(AppMode::Input);
}

// Creates the local target with all its missing parents; false (with the error shown) when it
// cannot be made.
bool make_target(AppState& app, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!ec) return true;
  app.set_error("Failed to create directory: " + ec.message());
  return false;
}

void report_queued(AppState& app, std::size_t count, const char* what) {
  app.set_success("Queued " + std::to_string(count) + " files for " + what);
}

// A refusal is told in place of the count: the success box would cover it.
void report_queued(AppState& app, const QueuedFiles& queued, const char* what) {
  if (queued.refused) {
    app.set_transfer_error(*queued.refused);
  } else {
    report_queued(app, queued.queued, what);
  }
}

// Gives a folder this copy made the mode of the folder it stands for, whatever the umask. The
// owner keeps the right to enter it and write into it, or the copies could not go in.
void take_mode_of(const fs::path& source_folder, const fs::path& made) {
  struct stat st {};
  if (::stat(source_folder.c_str(), &st) == 0)
    ::chmod(made.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

// Makes the folders below `target` that lead to the files, each with the mode of its source
// folder; folders that are there already are left as they are.
void make_folders_like(const fs::path& source_dir, const fs::path& target,
                       const std::vector<LocalFileEntry>& files) {
  std::set<fs::path> made;
  for (const LocalFileEntry& file : files) {
    const fs::path below = relative_part(file.path, source_dir).parent_path();
    if (below.is_absolute()) continue;
    fs::path from = source_dir;
    fs::path to = target;
    for (const fs::path& part : below) {
      from /= part;
      to /= part;
      if (!made.insert(to).second) continue;
      if (::mkdir(to.c_str(), 0700) == 0) take_mode_of(from, to);
    }
  }
}

// The walk of a local source; false (with the error shown) when it failed or found nothing.
bool collect(AppState& app, const fs::path& source, std::vector<LocalFileEntry>& files) {
  auto found = collect_local_files(source);
  if (!found) {
    app.set_error(found.error().message());
    return false;
  }
  files = std::move(*found);
  if (files.empty()) app.set_error("Directory is empty");
  return !files.empty();
}

bool collect(AppState& app, const std::string& profile, const std::string& bucket,
             const std::string& prefix, std::vector<S3ObjectInfo>& objects) {
  auto listed = list_all_s3_objects(app, profile, bucket, prefix);
  if (!listed) {
    app.set_error(listed.error().message());
    return false;
  }
  objects = std::move(*listed);
  if (objects.empty()) app.set_error("Directory is empty");
  return !objects.empty();
}

void run(AppState& app, const dir_copy_state::LocalCopy& copy, const std::string& typed) {
  const fs::path target = copy.target_dir / typed;
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(target, ec));
  if (!make_target(app, target)) return;
  if (!existed) take_mode_of(copy.source_dir, target);
  std::vector<LocalFileEntry> files;
  if (!collect(app, copy.source_dir, files)) return;
  make_folders_like(copy.source_dir, target, files);
  queue_local_copy_files(app, files, copy.source_dir, target);
  report_queued(app, files.size(), "copy");
}

void run(AppState& app, const dir_copy_state::Upload& upload, const std::string& typed) {
  std::vector<LocalFileEntry> files;
  if (!collect(app, upload.source_dir, files)) return;
  report_queued(app,
                queue_upload_files(app, files, upload.source_dir, typed, upload.dest_profile,
                                   upload.dest_bucket),
                "upload");
}

void run(AppState& app, const dir_copy_state::Download& download, const std::string& typed) {
  const fs::path target = download.target_dir / typed;
  if (!make_target(app, target)) return;
  std::vector<S3ObjectInfo> objects;
  if (!collect(app, download.source_profile, download.source_bucket, download.source_prefix,
               objects)) {
    return;
  }
  report_queued(app,
                queue_download_files(app, objects, download.source_prefix, target,
                                     download.source_profile, download.source_bucket),
                "download");
}

void run(AppState& app, const dir_copy_state::S3Copy& copy, const std::string& typed) {
  std::vector<S3ObjectInfo> objects;
  if (!collect(app, copy.source_profile, copy.source_bucket, copy.source_prefix, objects)) return;
  report_queued(app,
                queue_s3_copy_files(app, objects, copy.source_prefix, copy.source_profile,
                                    copy.source_bucket, typed, copy.dest_profile, copy.dest_bucket),
                "S3 copy");
}

void run(AppState&, const dir_copy_state::Idle&, const std::string&) {}

}  // namespace

void start_directory_copy(AppState& app) {
  const PanelLocation from = app.active().location;
  const PanelLocation to = app.inactive().location;
  const auto* from_s3 = std::get_if<location::S3>(&from);
  const auto* from_local = std::get_if<location::Local>(&from);
  const auto* to_s3 = std::get_if<location::S3>(&to);
  const auto* to_local = std::get_if<location::Local>(&to);
  if (!(from_s3 || from_local) || !(to_s3 || to_local)) {
    app.set_error("Directory copy: Unsupported panel combination");
    return;
  }
  const Panel& panel = app.active();
  const PanelEntry* row = panel.list.visible_entry(panel.selected);
  if (row == nullptr || row->kind != EntryKind::Folder) return;

  DirCopyState pending;
  if (from_local) {
    const auto* folder = std::get_if<entry_data::Local>(&row->data);
    if (folder == nullptr) return;
    // The folder's name by its bytes: the row shows a name that is not UTF-8 with U+FFFD in it.
    const std::string name = folder->path.filename().native();
    if (to_local) {
      open_destination_prompt(app, "Copy directory to:", name);
      pending = dir_copy_state::LocalCopy{folder->path, to_local->path};
    } else {
      open_destination_prompt(app, "Upload directory to S3 path:", to_s3->prefix + name + "/");
      pending = dir_copy_state::Upload{folder->path, to_s3->profile, to_s3->bucket};
    }
  } else {
    const auto* folder = std::get_if<entry_data::S3Object>(&row->data);
    if (folder == nullptr) return;
    if (to_local) {
      open_destination_prompt(app, "Download directory to:", row->name);
      pending =
          dir_copy_state::Download{from_s3->profile, from_s3->bucket, folder->key, to_local->path};
    } else {
      open_destination_prompt(app, "Copy directory to S3 path:", to_s3->prefix + row->name + "/");
      pending = dir_copy_state::S3Copy{from_s3->profile, from_s3->bucket, folder->key,
                                       to_s3->profile, to_s3->bucket};
    }
  }
  // Stored after the prompt opened: opening a prompt drops whatever copy was pending before.
  store_dir_copy_state(std::move(pending));
}

bool run_pending_directory_copy(AppState& app) {
  DirCopyState pending = take_dir_copy_state();
  if (std::holds_alternative<dir_copy_state::Idle>(pending)) return false;
  const std::string typed = app.input.text;
  app.input.purpose = input_prompt::None{};
  app.leave_mode();
  std::visit([&](const auto& copy) { run(app, copy, typed); }, pending);
  return true;
}

bool handle_dir_copy_prompt_key(AppState& app, const tui::KeyEvent& key) {
  if (app.mode != AppMode::Input) return false;
  if (key.code.key == tui::Key::Enter) return run_pending_directory_copy(app);
  const bool ctrl_c = key.code.key == tui::Key::Char && key.modifiers.ctrl &&
                      (key.code.ch == U'c' || key.code.ch == U'C');
  // A key that only dismisses a message leaves the prompt open, and so its copy pending.
  if ((key.code.key == tui::Key::Esc || ctrl_c) && !message_takes_keys(app)) {
    clear_dir_copy_state();
  }
  return false;
}

void queue_local_copy_files(AppState& app, const std::vector<LocalFileEntry>& files,
                            const fs::path& source_dir, const fs::path& target_dir) {
  for (const LocalFileEntry& file : files) {
    QueuedOperation op;
    op.operation_type = OperationType::Copy;
    op.source = file.path.string();
    op.destination = (target_dir / relative_part(file.path, source_dir)).string();
    op.total_bytes = file.size;
    app.file_operations.push_back(std::move(op));
  }
}

QueuedFiles queue_upload_files(AppState& app, const std::vector<LocalFileEntry>& files,
                               const fs::path& source_dir, const std::string& key_prefix,
                               const std::string& profile, const std::string& bucket) {
  QueuedFiles out;
  for (const LocalFileEntry& file : files) {
    QueuedOperation op;
    op.operation_type = OperationType::Upload;
    op.source = file.path.string();
    op.destination = key_prefix + relative_part(file.path, source_dir).string();
    op.total_bytes = file.size;
    op.profile = profile;
    op.bucket = bucket;
    if (text::is_valid_utf8(op.destination)) {
      ++out.queued;
    } else {
      // S3 keys are UTF-8 (the service refuses others); the name is never changed behind the
      // user's back: the prompt's text can give the folder one that can be a key.
      const std::string why =
          "Object key is not valid UTF-8: '" + text::to_utf8_lossy(op.destination) + "'";
      op.status = op_status::Failed{why};
      out.refused = "Transfer failed: " + why;
    }
    app.file_operations.push_back(std::move(op));
  }
  return out;
}

QueuedFiles queue_download_files(AppState& app, const std::vector<S3ObjectInfo>& objects,
                                 const std::string& source_prefix, const fs::path& target_dir,
                                 const std::string& profile, const std::string& bucket) {
  QueuedFiles out;
  for (const S3ObjectInfo& object : objects) {
    const std::string relative = relative_key(object.key, source_prefix);
    QueuedOperation op;
    op.operation_type = OperationType::Download;
    op.source = object.key;
    op.total_bytes = listed_size(object.size);
    op.profile = profile;
    op.bucket = bucket;
    op.target_root = target_dir.string();
    if (s3_rules::safe_relative_key(relative)) {
      op.destination = (target_dir / relative).string();
      ++out.queued;
    } else {
      // Shown in the queue as refused; it never runs and never writes.
      const std::string why = "Unsafe object key: '" + object.key + "'";
      op.destination = target_dir.string();
      op.status = op_status::Failed{why};
      out.refused = "Transfer failed: " + why;
    }
    app.file_operations.push_back(std::move(op));
  }
  return out;
}

QueuedFiles queue_s3_copy_files(AppState& app, const std::vector<S3ObjectInfo>& objects,
                                const std::string& source_prefix, const std::string& source_profile,
                                const std::string& source_bucket, const std::string& dest_prefix,
                                const std::string& dest_profile, const std::string& dest_bucket) {
  QueuedFiles out;
  const bool same_bucket =
      app.same_s3_bucket(source_profile, source_bucket, dest_profile, dest_bucket);
  for (const S3ObjectInfo& object : objects) {
    QueuedOperation op;
    op.operation_type = OperationType::S3Copy;
    op.source = object.key;
    op.destination = dest_prefix + relative_key(object.key, source_prefix);
    op.source_key = op.source;
    op.dest_key = op.destination;
    op.total_bytes = listed_size(object.size);
    op.profile = source_profile;
    op.bucket = source_bucket;
    op.dest_profile = dest_profile;
    op.dest_bucket = dest_bucket;
    if (same_bucket && op.source == op.destination) {
      // Rewritten onto itself, the object would lose its tags, storage class and date.
      op.status = op_status::Failed{"Cannot copy file to itself"};
      out.refused = "Cannot copy file to itself";
    } else {
      ++out.queued;
    }
    app.file_operations.push_back(std::move(op));
  }
  return out;
}

}  // namespace kel
