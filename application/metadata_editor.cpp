// The metadata editor: the opening checks, its loop, and the load and save on S3.
#include "application/metadata_editor.hpp"

#include <cstdio>
#include <variant>

#include "tui/terminal.hpp"
#include "ui/metadata_editor.hpp"

namespace kel {

namespace {

// The active panel's connection, aimed at `bucket`.
Result<S3Manager> connection_for(const AppState& state, const std::string& bucket) {
  const std::shared_ptr<S3Manager>& connection = state.active().connection;
  if (!connection) return fail("No S3 manager available");
  // The manager is copied and then retargeted, so the panel's own manager keeps the bucket it had.
  S3Manager manager = *connection;
  manager.bucket = bucket;
  return manager;
}

// The loaded metadata is kept beside the editor because the save needs it again to keep the
// object's storage class and encryption.
struct OpenedEditor {
  MetadataEditorState editor;
  ObjectMetadata loaded;
};

// The checks run in order (an S3 location, a selected row, a file row), and the first that fails
// names the reason.
Result<OpenedEditor> open_editor(const AppState& state) {
  const Panel& panel = state.active();
  const auto* where = std::get_if<location::S3>(&panel.location);
  if (where == nullptr) return fail("Metadata editor only works in S3 browser");
  const PanelEntry* row = panel.list.visible_entry(panel.selected);
  if (row == nullptr) return fail("No file selected");
  if (row->kind != EntryKind::File) return fail("Cannot edit metadata for directories");
  OpenedEditor opened;
  opened.editor.profile = where->profile;
  opened.editor.bucket = where->bucket;
  // For example, prefix "photos/" and row "a.jpg" give the key "photos/a.jpg".
  opened.editor.key = where->prefix + row->name;
  Result<ObjectMetadata> loaded =
      load_object_metadata(state, opened.editor.bucket, opened.editor.key);
  if (!loaded) return fail(std::move(loaded.error()));
  // The entries are built before `loaded` is moved into the result.
  opened.editor.entries = metadata_entries(*loaded);
  opened.loaded = std::move(*loaded);
  return opened;
}

void save_and_report(AppState& state, const OpenedEditor& opened) {
  const MetadataEditorState& editor = opened.editor;
  Result<void> saved =
      save_object_metadata(state, editor.bucket, editor.key, editor.entries, opened.loaded);
  if (saved) {
    // The count is taken from the editor's state at the moment of the save.
    state.set_success("Saved " + std::to_string(editor.changed_count()) + " metadata entries");
  } else {
    state.set_error("Failed to save metadata: " + saved.error().message());
  }
}

}  // namespace

Result<ObjectMetadata> load_object_metadata(const AppState& state, const std::string& bucket,
                                            const std::string& key) {
  Result<S3Manager> manager = connection_for(state, bucket);
  if (!manager) return fail(std::move(manager.error()));
  return manager->head_object_metadata(key);
}

Result<void> save_object_metadata(const AppState& state, const std::string& bucket,
                                  const std::string& key, const std::vector<MetadataEntry>& entries,
                                  const ObjectMetadata& loaded) {
  Result<S3Manager> manager = connection_for(state, bucket);
  if (!manager) return fail(std::move(manager.error()));
  return manager->replace_object_metadata(key, metadata_to_write(entries, loaded));
}

Result<void> run_metadata_editor(tui::Terminal& terminal, tui::Input& input, AppState& state) {
  Result<OpenedEditor> opened = open_editor(state);
  if (!opened) return fail(std::move(opened.error()));
  // The title is read once, before the loop, and every frame draws with it.
  const std::string title = state.title;
  MetadataEditorState& editor = opened->editor;
  while (true) {
    // Closed unsaved: the program is ending on a termination signal.
    if (tui::termination_signal() != 0) return {};
    auto drawn =
        terminal.draw([&](tui::Frame& frame) { ui::draw_metadata_editor(frame, editor, title); });
    if (!drawn) return fail(drawn.error());
    // Flushing pushes the drawn frame out before the wait for input.
    std::fflush(stdout);
    // A resize, or no key within the wait, draws again: the frame fits itself to the terminal.
    auto ready = input.poll(METADATA_POLL_TIMEOUT);
    if (!ready) return fail(ready.error());
    // No key within METADATA_POLL_TIMEOUT means another draw.
    if (!*ready) continue;
    auto event = input.read();
    if (!event) return fail(event.error());
    const auto* key = std::get_if<tui::KeyEvent>(&*event);
    // Events other than keys, such as a resize, only lead to a redraw.
    if (key == nullptr) continue;
    switch (editor.handle_key(*key)) {
      case MetadataKeyOutcome::KeepRunning:
        continue;
      case MetadataKeyOutcome::Close:
        return {};
      case MetadataKeyOutcome::SaveAndClose:
        // A failed save is reported through the state, so the run still returns success.
        save_and_report(state, *opened);
        return {};
    }
  }
}

}  // namespace kel
