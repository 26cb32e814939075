// Opening the text preview and moving its window of loaded bytes.
#include "app/handlers/preview/file.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <variant>

#include "app/handlers/preview/image.hpp"
#include "app/handlers/preview/lines.hpp"
#include "models/paths.hpp"
#include "operations/preview/file_loader.hpp"
#include "platform/text.hpp"

namespace kel {

namespace {

// The view points into `bytes` without copying, so it is only good while that vector lives; in
// s3_window the loaded window lives until the return statement has finished.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The local file name shown in the title, "unknown" when there is none worth showing.
std::string local_name(const std::string& path) {
  // A path that ends in a separator has an empty filename, so it shows as "unknown" too.
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

// Scroll counts display lines (after wrapping), so the last one is found with count_preview_lines.
// For example, 3 display lines give scroll 2; empty text gives 0.
void scroll_to_last_line(TextPreview& p) {
  const std::size_t lines = count_preview_lines(p);
  p.scroll = lines > 0 ? lines - 1 : 0;
}

// Null when the active panel holds no connection.
const S3Manager* connection_of(AppState& app) {
  return app.active().connection.get();
}

// The window from `start` to `end` (inclusive) of the preview's object, as text, read only
// from the version the preview opened; none when there is no connection, the bytes are not
// text, or the read failed (then with the error text set under `failure`).
std::optional<std::string> s3_window(AppState& app, const std::string& key, std::int64_t start,
                                     std::int64_t end, const std::string& failure) {
  // Reads go through the connection the active panel holds at the time of the call.
  const S3Manager* manager = connection_of(app);
  if (manager == nullptr || !app.text_preview) return std::nullopt;
  const TextPreview& p = *app.text_preview;
  // The ETag and size recorded at opening go with every window, so later windows come from the
  // same version as the head.
  auto window = load_s3_window(*manager, key, start, end, p.etag, p.file_size);
  if (!window) {
    app.set_error(failure + window.error().message());
    return std::nullopt;
  }
  // The two flags tell utf8_window whether the window touches the object's first and last byte.
  // With file_size 100, a window ending at 99 gives 99 + 1 >= 100, so the second flag is true.
  return utf8_window(as_text(*window), start == 0, end + 1 >= p.file_size);
}

// Text lines of the loaded text still below the first shown line.
UpdateResult more_when_near_end(const TextPreview& p) {
  // Scroll is in display lines but `lines` in text lines; when scroll has passed the loaded lines,
  // `remaining` stays 0 and a load is asked for. For example, 120 lines with scroll 80 leave 40,
  // which is under the margin of 50.
  const std::uint64_t lines = count_text_lines(p.text);
  const std::uint64_t remaining = lines > p.scroll ? lines - p.scroll : 0;
  if (remaining < kPreviewLoadMargin) return Action(ActionKind::PreviewLoadMore);
  return std::nullopt;
}

UpdateResult previous_when_near_start(const TextPreview& p) {
  // Only a preview moved to its tail (loaded_backward) can have unread bytes before loaded_start,
  // and only those with loaded_start above 0 do.
  if (p.loaded_backward && p.scroll < kPreviewLoadMargin && p.loaded_start > 0) {
    return Action(ActionKind::PreviewLoadPrevious);
  }
  return std::nullopt;
}

}  // namespace

// An S3 source needs a connection, so it is refused here and goes through load_s3_file_content
// instead.
Result<std::pair<std::string, std::uint64_t>> load_file_content(const PreviewSource& source) {
  const auto* local = std::get_if<preview_source::Local>(&source);
  if (local == nullptr) return fail("S3 files require S3Manager, use load_s3_file_content");
  return load_local_file_head(local->path);
}

Result<TextPreview> load_s3_file_content(const S3Manager& manager, const std::string& key,
                                         const std::string& bucket) {
  // The head carries the text, the object size and the ETag; the ETag pins every later window to
  // this version.
  auto head = load_s3_file_head(manager, key);
  if (!head) return fail(head.error());
  TextPreview p;
  p.name = last_path_component(key);
  p.text = std::move(head->text);
  p.source = preview_source::S3{key, bucket};
  p.file_size = head->size;
  p.etag = std::move(head->etag);
  // The head starts at byte 0, so loaded_start keeps its default 0 and loaded_end is the text's
  // byte length.
  p.loaded_end = static_cast<std::int64_t>(p.text.size());
  return p;
}

void open_text_preview(AppState& app, const PreviewSource& source) {
  // A source that is not local keeps the name "unknown"; S3 text previews are named in
  // load_s3_file_content.
  std::string name = "unknown";
  if (const auto* local = std::get_if<preview_source::Local>(&source)) {
    name = local_name(local->path);
  }
  auto head = load_file_content(source);
  if (!head) {
    const std::string& why = head.error().message();
    // A loader message that mentions "UTF-8" is shown as the binary-file error; any other failure
    // is shown as it came.
    if (why.find("UTF-8") != std::string::npos) {
      app.set_error("Cannot preview binary file. This file contains non-text data.");
    } else {
      app.set_error("Cannot preview file: " + why);
    }
    return;
  }
  TextPreview p;
  p.name = std::move(name);
  p.text = std::move(head->first);
  p.source = source;
  // The size comes unsigned from the loader and is stored signed, like the other offsets.
  p.file_size = static_cast<std::int64_t>(head->second);
  p.loaded_end = static_cast<std::int64_t>(p.text.size());
  // The preview is stored before the mode is entered, so the mode always finds one.
  app.text_preview = std::move(p);
  app.enter_mode(AppMode::TextPreview);
}

Result<void> view_selected(AppState& app) {
  Panel& panel = app.active();
  // A local copy, so `s3->bucket` below points into this copy rather than into the panel.
  const PanelLocation where = panel.location;
  const PanelEntry* row = panel.list.visible_entry(panel.selected);
  if (const auto* s3 = std::get_if<location::S3>(&where)) {
    // A missing row, or a row that is not a file, is ignored without an error.
    if (row == nullptr || row->kind != EntryKind::File) return {};
    const auto* object = std::get_if<entry_data::S3Object>(&row->data);
    if (object == nullptr) return {};
    // Images are picked by name before the connection check, so without a connection the image
    // load itself reports "No S3 connection available".
    if (is_image_file(row->name)) {
      start_image_preview(app, preview_source::S3{object->key, s3->bucket});
      return {};
    }
    // With no connection, a text preview of an S3 object does nothing and sets no error.
    if (!panel.connection) return {};
    auto preview = load_s3_file_content(*panel.connection, object->key, s3->bucket);
    if (!preview) {
      app.set_error("Cannot preview file: " + preview.error().message());
      return {};
    }
    app.text_preview = std::move(*preview);
    app.enter_mode(AppMode::TextPreview);
    return {};
  }
  if (std::holds_alternative<location::Local>(where)) {
    if (row == nullptr || row->kind != EntryKind::File) return {};
    const auto* file = std::get_if<entry_data::Local>(&row->data);
    if (file == nullptr) return {};
    // The path by its bytes: a name that is not UTF-8 is shown with U+FFFD but opened as it is.
    PreviewSource source = preview_source::Local{file->path.native()};
    if (is_image_file(row->name)) {
      start_image_preview(app, source);
    } else {
      open_text_preview(app, source);
    }
    return {};
  }
  // Reached for any location that is neither S3 nor local.
  app.set_error("Preview only available for files");
  return {};
}

UpdateResult preview_line_up(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  if (p.scroll > 0) --p.scroll;
  // Moving up near the top of a tail window may ask for the bytes before it.
  return previous_when_near_start(p);
}

UpdateResult preview_page_up(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // The subtraction stops at 0: scroll 15 goes to 0, and scroll 45 goes to 25.
  p.scroll = p.scroll > kPreviewPageLines ? p.scroll - kPreviewPageLines : 0;
  return previous_when_near_start(p);
}

UpdateResult preview_line_down(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  // This step stops at the last display line; page down has no such bound.
  scroll_preview_down(app);
  return more_when_near_end(*app.text_preview);
}

UpdateResult preview_page_down(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // No bound here: the drawing shows what is left, and the load that follows may bring more.
  p.scroll += kPreviewPageLines;
  return more_when_near_end(p);
}

UpdateResult preview_go_to_start(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // When the window already starts at byte 0, only the view moves. Otherwise the loaded text is
  // replaced by a fresh head.
  if (!(p.loaded_backward && p.loaded_start > 0)) {
    p.scroll = 0;
    p.loaded_backward = false;
    return std::nullopt;
  }
  std::optional<std::string> head;
  if (const auto* local = std::get_if<preview_source::Local>(&p.source)) {
    // The local head is one chunk from byte 0.
    auto text = read_file_range(local->path, 0, kPreviewChunkSize);
    if (!text) {
      app.set_error("Failed to load file head: " + text.error().message());
      return std::nullopt;
    }
    head = std::move(*text);
  } else {
    const auto& s3 = std::get<preview_source::S3>(p.source);
    // The end is inclusive, so 0 to kPreviewChunkSize - 1 is exactly one chunk.
    head = s3_window(app, s3.key, 0, kPreviewChunkSize - 1, "Failed to load S3 file head: ");
    if (!head) return std::nullopt;
  }
  // The old window is dropped whole: both offsets, the tail flag and the scroll all restart from
  // the head.
  p.text = std::move(*head);
  p.loaded_start = 0;
  p.loaded_end = static_cast<std::int64_t>(p.text.size());
  p.loaded_backward = false;
  p.scroll = 0;
  // Each successful load adds one to `loads`.
  ++p.loads;
  return std::nullopt;
}

UpdateResult preview_go_to_end(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // When the loaded text already reaches the end, nothing is read and only the view moves.
  if (p.loaded_end < p.file_size) {
    // This start is used only for S3. A file of kPreviewChunkSize + 300 bytes gives 300, and a
    // smaller file gives 0.
    const std::int64_t start =
        p.file_size > kPreviewChunkSize ? p.file_size - kPreviewChunkSize : 0;
    std::optional<std::string> tail;
    if (const auto* local = std::get_if<preview_source::Local>(&p.source)) {
      // A failed read still moves to the last line of what is loaded, as a read does.
      auto text = load_file_tail(local->path, p.file_size);
      if (text) {
        tail = std::move(*text);
      } else {
        app.set_error("Failed to load file tail: " + text.error().message());
      }
    } else {
      const auto& s3 = std::get<preview_source::S3>(p.source);
      // On failure s3_window has already set the error, and `tail` stays empty.
      tail = s3_window(app, s3.key, start, p.file_size - 1, "Failed to load S3 file tail: ");
    }
    if (tail) {
      p.text = std::move(*tail);
      p.loaded_end = p.file_size;
      // Leading bytes of a character cut by the window's start were dropped.
      p.loaded_start = p.file_size - static_cast<std::int64_t>(p.text.size());
      p.loaded_backward = true;
      ++p.loads;
    }
  }
  // This runs whether or not a tail was read, so the view always ends on the last display line of
  // the loaded text.
  scroll_to_last_line(p);
  return std::nullopt;
}

UpdateResult preview_load_more(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // Nothing is read once the window reaches the object's end.
  if (p.loaded_end >= p.file_size) return std::nullopt;
  std::optional<std::string> chunk;
  if (const auto* local = std::get_if<preview_source::Local>(&p.source)) {
    // The local loader takes the current end and the size, and chooses the length itself.
    auto text = load_file_chunk(local->path, p.loaded_end, p.file_size);
    if (!text) {
      app.set_error("Failed to load more content: " + text.error().message());
      return std::nullopt;
    }
    chunk = std::move(*text);
  } else {
    const auto& s3 = std::get<preview_source::S3>(p.source);
    // The inclusive end is clamped to the last byte. For example, loaded_end 100 with file_size
    // 150 gives 149 when a chunk would reach further.
    const std::int64_t end = std::min(p.file_size - 1, p.loaded_end + kPreviewChunkSize - 1);
    chunk = s3_window(app, s3.key, p.loaded_end, end, "Failed to load more content: ");
    if (!chunk) return std::nullopt;
  }
  p.text += *chunk;
  // loaded_end moves by the text's byte length, so the next read starts where this text ended.
  p.loaded_end += static_cast<std::int64_t>(chunk->size());
  ++p.loads;
  return std::nullopt;
}

UpdateResult preview_load_previous(AppState& app) {
  if (!app.text_preview) return std::nullopt;
  TextPreview& p = *app.text_preview;
  // Only a tail window with bytes before it can grow backward.
  if (!p.loaded_backward || p.loaded_start <= 0) return std::nullopt;
  // The new start stops at 0: with loaded_start 300 and a larger chunk, the read covers bytes 0 to
  // 299.
  const std::int64_t new_start =
      p.loaded_start > kPreviewChunkSize ? p.loaded_start - kPreviewChunkSize : 0;
  std::optional<std::string> chunk;
  if (const auto* local = std::get_if<preview_source::Local>(&p.source)) {
    auto text = read_file_range(local->path, static_cast<std::uint64_t>(new_start),
                                static_cast<std::uint64_t>(p.loaded_start - new_start));
    if (!text) {
      app.set_error("Failed to load previous content: " + text.error().message());
      return std::nullopt;
    }
    chunk = std::move(*text);
  } else {
    const auto& s3 = std::get<preview_source::S3>(p.source);
    chunk = s3_window(app, s3.key, new_start, p.loaded_start - 1,
                      "Failed to load previous S3 content: ");
    if (!chunk) return std::nullopt;
  }
  // The lines are counted before the chunk is moved into the text.
  const std::size_t lines = count_text_lines(*chunk);
  // The start moves back by the text's byte length, as in preview_go_to_end, not by the length
  // asked for.
  p.loaded_start -= static_cast<std::int64_t>(chunk->size());
  p.text = std::move(*chunk) + p.text;
  // Scroll shifts by the text lines put in front, so the first shown line moves down by that
  // count.
  p.scroll += lines;
  ++p.loads;
  return std::nullopt;
}

}  // namespace kel
