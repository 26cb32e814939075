// The transfer queue as the application drives it: starting the next entry, collecting a
// finished one, the copy between panels, and the queue commands.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/handlers/preview/image.hpp"
#include "app/state.hpp"
#include "operations/transfer_tasks.hpp"
#include "platform/text.hpp"
#include "runtime/program_stop.hpp"
#include "tui/frame.hpp"

namespace kel {

namespace {

namespace fs = std::filesystem;

// Returns a pointer into `buckets`, so it is valid only while that vector lives; null when no
// configuration has the name, and the first match wins when two share one.
const BucketConfig* find_bucket(const std::vector<BucketConfig>& buckets, const std::string& name) {
  auto it = std::ranges::find_if(buckets, [&](const BucketConfig& b) { return b.name == name; });
  return it == buckets.end() ? nullptr : &*it;
}

// The bucket and profile come from the queue entry; the role chain, region, endpoint URL and
// path-style flag come from the configuration.
Result<S3Manager> connect(const std::string& bucket, const std::string& profile,
                          const BucketConfig& config) {
  return S3Manager::create(bucket, config.role_chain, profile, config.region, config.endpoint_url,
                           config.path_style);
}

// A key's last part becomes a local file name; one that could leave the chosen folder is
// refused.
bool safe_local_name(const std::string& name) {
  // Both tests must pass: any slash refuses the name outright, and the key rules then judge what
  // is left.
  return name.find('/') == std::string::npos && s3_rules::safe_relative_key(name);
}

// Queued and InProgress are the only states not counted, so clearing the queue never drops an
// entry still waiting or running.
bool finished(const OperationStatus& s) {
  return std::holds_alternative<op_status::Completed>(s) ||
         std::holds_alternative<op_status::Cancelled>(s) ||
         std::holds_alternative<op_status::Failed>(s);
}

// Matches the phrase in these two capitalisations only; any other wording falls through to the
// generic copy failure.
bool mentions_permission_denied(const std::string& text) {
  return text.find("Permission denied") != std::string::npos ||
         text.find("permission denied") != std::string::npos;
}

// Gives null when no row stands at the selection or the row is not a file, and the copy then does
// nothing.
const PanelEntry* usable_row(const Panel& p) {
  const PanelEntry* row = p.list.visible_entry(p.selected);
  if (row == nullptr || row->kind != EntryKind::File) return nullptr;
  return row;
}

// The immediate copy of the copy between panels: its bytes go into the last queue entry, the
// one the copy appended, since nothing else runs on this task meanwhile.
Result<std::uint64_t> copy_local_file(AppState& app, const fs::path& from, const fs::path& to) {
  // Runs on the calling thread, so the event loop waits for the whole copy; the program's stop
  // token lets a quit end it early.
  return copy_regular_file(
      from, to,
      [&app](std::uint64_t done) {
        if (!app.file_operations.empty()) app.file_operations.back().transferred_bytes = done;
      },
      [&app](std::uint64_t total) {
        if (!app.file_operations.empty()) app.file_operations.back().total_bytes = total;
      },
      runtime::program_stop_token());
}

// collect_stopped_transfers compares the shown error against this exact text to tell whether the
// cancel is still what the user sees.
constexpr const char* kCancelledText = "Transfer cancelled by user";

// The success of a transfer that got done, and the panel it changed read again.
void report_completed(AppState& app, const QueuedOperation& op) {
  // Each type reloads the side it wrote to: uploads and S3 copies the inactive S3 panel, downloads
  // and local copies the inactive local one; a rename reports nothing.
  switch (op.operation_type) {
    case OperationType::Upload:
      app.set_transfer_success("Uploaded: " + op.source);
      app.reload_inactive_s3_panel();
      break;
    case OperationType::Download:
      app.set_transfer_success("Downloaded: " + op.source);
      app.reload_inactive_local_panel();
      break;
    case OperationType::Copy:
      app.set_transfer_success("Copied: " + op.source);
      app.reload_inactive_local_panel();
      break;
    case OperationType::S3Copy:
      app.set_transfer_success("S3 copy completed: " + op.source);
      app.reload_inactive_s3_panel();
      break;
    case OperationType::Rename:
      break;
  }
}

}  // namespace

bool AppState::same_s3_bucket(const std::string& profile, const std::string& bucket,
                              const std::string& other_profile,
                              const std::string& other_bucket) const {
  // Different bucket names never match; the same profile with the same name always does, with no
  // configuration looked up.
  if (bucket != other_bucket) return false;
  if (profile == other_profile) return true;
  // Two profiles may name one bucket on one server. Without an endpoint URL here the profile's
  // own AWS configuration decides where it goes; the copy task sees that and refuses it then.
  const auto one = config.buckets_of(profile);
  const auto other = config.buckets_of(other_profile);
  // Each profile's own configuration is searched, since one bucket name may be configured under
  // several profiles with different endpoints.
  const BucketConfig* a = find_bucket(one, bucket);
  const BucketConfig* b = find_bucket(other, other_bucket);
  // Any side without a configuration or without an explicit endpoint URL counts as different, so
  // the copy-to-itself check only refuses where it is sure.
  if (a == nullptr || b == nullptr || !a->endpoint_url || !b->endpoint_url) return false;
  return s3_rules::endpoint_identity(a->endpoint_url, a->region) ==
         s3_rules::endpoint_identity(b->endpoint_url, b->region);
}

void AppState::start_next_transfer() {
  // One transfer task at a time: a cancelled one still ending (it may be writing the same
  // temporary file or key) holds the next one back.
  if (std::ranges::any_of(stopping_transfers,
                          [](const RunningTransfer& t) { return !t.handle.is_finished(); })) {
    return;
  }
  // The first Queued entry in queue order goes next; finished entries and InProgress local copies
  // are passed over.
  auto next = std::ranges::find_if(file_operations, [](const QueuedOperation& op) {
    return std::holds_alternative<op_status::Queued>(op.status);
  });
  if (next == file_operations.end()) return;
  const std::size_t index = static_cast<std::size_t>(next - file_operations.begin());
  // Ids given here start at 1, so they never equal the 0 that collect_stopped_transfers treats as
  // no identity.
  next->id = ++last_transfer_id;
  // The copy is taken before the status changes, so the shared record starts as Queued: a task
  // that ends without reporting a status becomes "Transfer ended unexpectedly" in the completion
  // check.
  QueuedOperation op = *next;
  next->status = op_status::InProgress{};
  current_operation = index;
  auto shared = std::make_shared<SharedOperation>();
  shared->operation = op;

  // Marks the entry failed without spawning anything; with no running transfer and no current
  // entry, the next completion check calls this method again and moves to the following Queued
  // entry.
  auto fail_entry = [&](std::string message) {
    file_operations[index].status = op_status::Failed{std::move(message)};
    current_operation.reset();
  };
  // Copies the configuration out, because the list buckets_of returns is a local that dies with
  // the lambda; a missing profile or bucket on the entry counts as not found.
  auto lookup = [&](const std::optional<std::string>& profile,
                    const std::optional<std::string>& bucket) -> std::optional<BucketConfig> {
    if (!profile || !bucket) return std::nullopt;
    auto buckets = config.buckets_of(*profile);
    const BucketConfig* found = find_bucket(buckets, *bucket);
    return found ? std::optional<BucketConfig>(*found) : std::nullopt;
  };

  // Shared between the task's progress callback and the completion check, which reads it without a
  // lock.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  runtime::Task<void> task;
  switch (op.operation_type) {
    case OperationType::Upload:
    case OperationType::Download: {
      auto cfg = lookup(op.profile, op.bucket);
      if (!cfg) return fail_entry("Bucket config not found");
      auto manager = connect(*op.bucket, *op.profile, *cfg);
      if (!manager) return fail_entry("S3Manager creation failed: " + manager.error().message());
      ProgressCallback cb = progress_callback(counter, shared);
      if (op.operation_type == OperationType::Upload) {
        task = runtime::spawn([m = std::move(*manager), src = op.source, key = op.destination, cb,
                               shared](std::stop_token stop) mutable {
          upload_task(std::move(m), std::move(src), std::move(key), std::move(cb),
                      std::move(shared), stop);
        });
      } else {
        task = runtime::spawn([m = std::move(*manager), key = op.source, dst = op.destination,
                               root = op.target_root, cb, shared](std::stop_token stop) mutable {
          download_task(std::move(m), std::move(key), std::move(dst), std::move(root),
                        std::move(cb), std::move(shared), stop);
        });
      }
      break;
    }
    case OperationType::Copy:
      task = runtime::spawn(
          [src = op.source, dst = op.destination, shared, counter](std::stop_token stop) mutable {
            local_copy_task(std::move(src), std::move(dst), std::move(shared), std::move(counter),
                            stop);
          });
      break;
    case OperationType::S3Copy: {
      auto src_cfg = lookup(op.profile, op.bucket);
      auto dst_cfg = lookup(op.dest_profile, op.dest_bucket);
      // Both configurations must exist before either connection is tried; when both connections
      // fail, the source's error is the one reported.
      if (!src_cfg || !dst_cfg) return fail_entry("Bucket config not found");
      auto source = connect(*op.bucket, *op.profile, *src_cfg);
      auto destination = connect(*op.dest_bucket, *op.dest_profile, *dst_cfg);
      if (!source) return fail_entry("S3Manager creation failed: " + source.error().message());
      if (!destination) {
        return fail_entry("S3Manager creation failed: " + destination.error().message());
      }
      ProgressCallback cb = progress_callback(counter, shared);
      // The keys fall back to the entry's display strings when source_key or dest_key is unset;
      // `differ` tells the task whether the two sides use different profiles.
      task =
          runtime::spawn([d = std::move(*destination), s = std::move(*source), bucket = *op.bucket,
                          src_key = op.source_key.value_or(op.source),
                          dst_key = op.dest_key.value_or(op.destination), cb, shared,
                          differ = *op.profile != *op.dest_profile](std::stop_token stop) mutable {
            s3_copy_task(std::move(d), std::move(s), std::move(bucket), std::move(src_key),
                         std::move(dst_key), std::move(cb), std::move(shared), differ, stop);
          });
      break;
    }
    case OperationType::Rename:
      // A rename entry is failed rather than left Queued, since a Queued entry would be picked
      // again on every start.
      return fail_entry("Operation type not supported in queue");
  }
  // Setting this is what marks a transfer running; every early return above leaves it empty.
  running_transfer = RunningTransfer{std::move(task), std::move(counter), std::move(shared)};
}

Result<bool> AppState::check_transfer_completion(tui::Terminal& terminal,
                                                 const ScreenDraw& draw_screen) {
  bool redraw = false;
  if (running_transfer) {
    const std::uint64_t done = running_transfer->progress->load(std::memory_order_relaxed);
    std::uint64_t total = 0;
    {
      // The size the task took at its start, once it has: the file may have changed since it
      // was queued.
      std::lock_guard lock(running_transfer->operation->mutex);
      total = running_transfer->operation->operation.total_bytes;
    }
    if (current_operation && *current_operation < file_operations.size()) {
      QueuedOperation& shown = file_operations[*current_operation];
      // Progress is copied into the shown entry on every check, but a redraw is asked for only
      // when the numbers changed.
      if (shown.transferred_bytes != done || shown.total_bytes != total) {
        shown.transferred_bytes = done;
        shown.total_bytes = total;
        redraw = true;
      }
    }
    // Collection waits until the task's thread has ended, so the shared record read next holds its
    // final state.
    if (running_transfer->handle.is_finished()) {
      RunningTransfer collected = std::move(*running_transfer);
      running_transfer.reset();
      QueuedOperation op;
      {
        std::lock_guard lock(collected.operation->mutex);
        op = collected.operation->operation;
      }
      // A task that ended without setting an end state counts as failed, so no entry stays
      // InProgress forever.
      if (std::holds_alternative<op_status::Queued>(op.status) ||
          std::holds_alternative<op_status::InProgress>(op.status)) {
        op.status = op_status::Failed{"Transfer ended unexpectedly"};
      }
      // A completed entry shows full progress even if the last progress report came before the
      // final bytes.
      if (std::holds_alternative<op_status::Completed>(op.status)) {
        op.transferred_bytes = op.total_bytes;
      }
      if (current_operation && *current_operation < file_operations.size()) {
        file_operations[*current_operation] = op;
      }
      // The frame shows the finished entry before any message or panel reload; a terminal failure
      // is passed up as the only error this method returns.
      auto drawn = terminal.draw([&](tui::Frame& frame) { draw_screen(frame, *this); });
      if (!drawn) return fail(drawn.error());
      // Only Failed and Completed produce a message; a Cancelled status from the task shows
      // through the entry alone.
      if (auto* failed = std::get_if<op_status::Failed>(&op.status)) {
        set_transfer_error("Transfer failed: " + failed->message);
      } else if (std::holds_alternative<op_status::Completed>(op.status)) {
        report_completed(*this, op);
      }
      current_operation.reset();
      start_next_transfer();
      redraw = true;
    }
  }
  // Also starts entries queued while nothing ran, such as a fresh copy or upload, or those after
  // an entry that failed to start; a cancelled task still ending makes this do nothing.
  if (!running_transfer && !current_operation) start_next_transfer();
  return redraw;
}

void AppState::copy_to_other_panel() {
  const PanelLocation from = active().location;
  const PanelLocation to = inactive().location;
  const auto* from_s3 = std::get_if<location::S3>(&from);
  const auto* from_local = std::get_if<location::Local>(&from);
  const auto* to_s3 = std::get_if<location::S3>(&to);
  const auto* to_local = std::get_if<location::Local>(&to);
  // Both locations must be S3 or local; any other kind of location refuses the copy with a
  // message.
  if (!(from_s3 || from_local) || !(to_s3 || to_local)) {
    set_error("Unsupported copy operation");
    return;
  }
  const PanelEntry* row = usable_row(active());
  if (row == nullptr) return;

  if (from_s3) {
    const auto* object = std::get_if<entry_data::S3Object>(&row->data);
    if (object == nullptr) return;
    QueuedOperation op;
    op.profile = from_s3->profile;
    op.bucket = from_s3->bucket;
    if (to_s3) {
      // The target prefix plus the row name, e.g. prefix "docs/" and row "a.txt" give
      // "docs/a.txt".
      const std::string dest_key = to_s3->prefix + row->name;
      // Only a copy onto the same key in a bucket known to be the same is refused here;
      // same_s3_bucket answers false when unsure.
      if (same_s3_bucket(from_s3->profile, from_s3->bucket, to_s3->profile, to_s3->bucket) &&
          object->key == dest_key) {
        set_error("Cannot copy file to itself");
        return;
      }
      op.operation_type = OperationType::S3Copy;
      op.source = "s3://" + from_s3->bucket + "/" + object->key;
      op.destination = "s3://" + to_s3->bucket + "/" + dest_key;
      op.source_key = object->key;
      op.dest_key = dest_key;
      op.dest_profile = to_s3->profile;
      op.dest_bucket = to_s3->bucket;
      // A negative object size becomes 0 instead of wrapping to a huge unsigned total.
      op.total_bytes = object->size > 0 ? static_cast<std::uint64_t>(object->size) : 0;
    } else {
      op.operation_type = OperationType::Download;
      op.source = object->key;
      op.destination = (to_local->path / row->name).string();
      op.total_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(object->size, 0));
      // A refused name is still queued, but already Failed, so it shows in the list and is never
      // started.
      if (!safe_local_name(row->name)) {
        op.status = op_status::Failed{"Unsafe object key: '" + object->key + "'"};
        set_transfer_error("Transfer failed: Unsafe object key: '" + object->key + "'");
      }
    }
    file_operations.push_back(std::move(op));
    return;
  }

  const auto* local = std::get_if<entry_data::Local>(&row->data);
  if (local == nullptr) return;
  if (to_s3) {
    // Local to S3 queues nothing yet: it opens a prompt prefilled with the target prefix and file
    // name, and submit_input queues the upload with the edited key.
    input.text = to_s3->prefix + row->name;
    input.cursor = text::char_count(input.text);
    input.prompt = "Upload to S3 path:";
    input.purpose = input_prompt::UploadTo{local->path.string(), true, row->name};
    enter_mode(AppMode::Input);
    return;
  }

  const fs::path source = local->path;
  // The name by its bytes: the row shows a name that is not UTF-8 with U+FFFD in it.
  const fs::path destination = to_local->path / source.filename();
  std::error_code same_ec;
  // The lexical test catches one path spelt two ways, such as "a/./f"; equivalent catches links to
  // one file, and with its error code a missing destination counts as different instead of
  // throwing.
  if (source.lexically_normal() == destination.lexically_normal() ||
      fs::equivalent(source, destination, same_ec)) {
    set_error("Cannot copy file to itself");
    return;
  }
  QueuedOperation op;
  op.operation_type = OperationType::Copy;
  op.source = source.string();
  op.destination = destination.string();
  op.total_bytes = row->size.value_or(0);
  // Marked InProgress at once so start_next_transfer never picks it up; the copy runs right here.
  op.status = op_status::InProgress{};
  file_operations.push_back(std::move(op));
  const std::size_t index = file_operations.size() - 1;

  auto copied = copy_local_file(*this, source, destination);
  if (copied) {
    if (index < file_operations.size()) file_operations[index].status = op_status::Completed{};
    set_success("Copied: " + row->name);
    reload_inactive_local_panel();
    return;
  }
  const std::string why = copied.error().message();
  if (index < file_operations.size()) file_operations[index].status = op_status::Failed{why};
  // The copy's own self-copy error is shown bare, a permission failure is reworded to name the
  // destination, and anything else is prefixed.
  if (why == "Cannot copy file to itself") {
    set_error(why);
  } else if (mentions_permission_denied(why)) {
    set_error("Permission denied: Cannot write to '" + destination.string() + "'");
  } else {
    set_error("Copy failed: " + why);
  }
}

void AppState::cancel_running_transfer() {
  if (!running_transfer) return;
  // A task that has ended already did whatever it did; the completion check takes it in as it
  // ended, with its own result.
  if (running_transfer->handle.is_finished()) return;
  RunningTransfer stopped = std::move(*running_transfer);
  running_transfer.reset();
  // Nothing here waits for the task: it sees the stop on its own thread and cleans up there (a
  // download's temporary file, the abort of a multipart upload), however slow the server is.
  stopped.handle.abort();
  // Rebuilt from the task's shared record, so the bytes and total reported so far are kept and
  // only the status is forced to Cancelled.
  QueuedOperation op;
  {
    std::lock_guard lock(stopped.operation->mutex);
    op = stopped.operation->operation;
  }
  // The shared entry keeps what the task reports: it may yet have got done, or have failed on
  // its own, before the stop.
  op.status = op_status::Cancelled{};
  if (current_operation && *current_operation < file_operations.size()) {
    file_operations[*current_operation] = op;
  }
  current_operation.reset();
  set_error(kCancelledText);
  // collect_stopped_transfers clears the cancel text only while it is still this entry's.
  cancel_shown_for = op.id;
  // Its panel is read again once the task has ended (collect_stopped_transfers), so that the
  // listing never shows a temporary file on its way out.
  stopping_transfers.push_back(std::move(stopped));
}

bool AppState::collect_stopped_transfers() {
  bool collected = false;
  // erase returns the following element, so the loop advances either by ++ or by erase, never
  // both.
  for (auto it = stopping_transfers.begin(); it != stopping_transfers.end();) {
    if (!it->handle.is_finished()) {
      ++it;
      continue;
    }
    QueuedOperation ended;
    {
      std::lock_guard lock(it->operation->mutex);
      ended = it->operation->operation;
    }
    it = stopping_transfers.erase(it);
    collected = true;
    // Found by identity: entries may have been removed or cleared since the cancel, and an
    // entry that is gone is not brought back.
    auto entry = std::ranges::find_if(
        file_operations, [&](const QueuedOperation& op) { return ended.id && op.id == ended.id; });
    // The cancel text counts as still shown only when it is this entry's and no other error has
    // replaced it.
    const bool cancel_shown =
        ended.id && cancel_shown_for == ended.id && error_message == kCancelledText;
    if (std::holds_alternative<op_status::Completed>(ended.status)) {
      // Done before the stop could keep it from being done: the cancel is no longer true.
      ended.transferred_bytes = ended.total_bytes;
      if (entry != file_operations.end()) *entry = ended;
      if (cancel_shown) error_message.clear();
      report_completed(*this, ended);
      // report_completed has already reloaded the panel, so the reload below is skipped.
      continue;
    }
    if (auto* failed = std::get_if<op_status::Failed>(&ended.status)) {
      // Failed before the stop was asked (the stop's own failures end cancelled): the failure
      // and its text take the place of the cancel.
      if (entry != file_operations.end()) *entry = ended;
      set_transfer_error("Transfer failed: " + failed->message);
    }
    // A Cancelled entry keeps the status the cancel set and only its panel is read again; S3
    // copies reload nothing here.
    switch (ended.operation_type) {
      case OperationType::Upload:
        reload_inactive_s3_panel();
        break;
      case OperationType::Download:
      case OperationType::Copy:
        reload_inactive_local_panel();
        break;
      case OperationType::S3Copy:
      case OperationType::Rename:
        break;
    }
  }
  return collected;
}

bool AppState::end_background_tasks(std::chrono::milliseconds limit) {
  // One deadline for all waits, so the whole wait stays near `limit` however many tasks there are.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (running_transfer) {
    running_transfer->handle.abort();
    // Moving the running transfer into the stopping list lets one loop wait for it together with
    // the earlier cancels.
    stopping_transfers.push_back(std::move(*running_transfer));
    running_transfer.reset();
  }
  if (pending_listing) pending_listing->task.abort();
  bool ended = stop_image_loads(*this, deadline);
  for (const RunningTransfer& t : stopping_transfers)
    ended = t.handle.wait_until(deadline) && ended;
  if (pending_listing) ended = pending_listing->task.wait_until(deadline) && ended;
  return ended;
}

void AppState::clear_finished_transfers() {
  // Removes completed, cancelled and failed entries; indices shift, so the current one is found
  // again below.
  std::erase_if(file_operations, [](const QueuedOperation& op) { return finished(op.status); });
  if (current_operation) {
    // The first InProgress entry becomes the current one; none leaves no current entry.
    auto running = std::ranges::find_if(file_operations, [](const QueuedOperation& op) {
      return std::holds_alternative<op_status::InProgress>(op.status);
    });
    current_operation = running == file_operations.end()
                            ? std::nullopt
                            : std::optional<std::size_t>(running - file_operations.begin());
  }
  if (file_operations.empty()) {
    queue_focused = false;
    queue_selection = 0;
  } else if (queue_selection >= file_operations.size()) {
    queue_selection = file_operations.size() - 1;
  }
}

void AppState::remove_idle_transfer() {
  // Searches from the back, so the last entry that is not InProgress goes, whether queued or
  // finished.
  auto idle = std::ranges::find_if(
      file_operations.rbegin(), file_operations.rend(), [](const QueuedOperation& op) {
        return !std::holds_alternative<op_status::InProgress>(op.status);
      });
  if (idle == file_operations.rend()) return;
  // Turns the reverse iterator into an index: with 3 entries and the last one idle, rend minus it
  // is 3, so index 2.
  const std::size_t removed = static_cast<std::size_t>(file_operations.rend() - idle) - 1;
  file_operations.erase(file_operations.begin() + static_cast<std::ptrdiff_t>(removed));
  if (current_operation) {
    // Entries after the removed one shift down by one, so the current index follows its entry;
    // removing the current entry itself drops it.
    if (removed < *current_operation) {
      --*current_operation;
    } else if (removed == *current_operation) {
      current_operation.reset();
    }
  }
  if (file_operations.empty()) {
    queue_focused = false;
    queue_selection = 0;
  }
}

}  // namespace kel
