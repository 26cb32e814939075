// Background loads of the image preview and the hand-over of their result.
#include "app/handlers/preview/image.hpp"

#include <filesystem>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "models/paths.hpp"
#include "operations/preview/image_loader.hpp"
#include "platform/text.hpp"
#include "runtime/task.hpp"

namespace kel {

namespace {

// A path that ends in a separator has an empty filename and is named "unknown".
std::string local_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

// The record takes the decoded picture's parts. Its drawing cache is built from the decoded
// picture at once, and the dimensions are always set.
ImagePreview preview_of(std::string name, LoadedPicture picture, PreviewSource source) {
  ImagePreview preview{std::move(name), std::move(picture.png_data), std::move(source),
                       std::pair{picture.width, picture.height}};
  preview.drawing = std::make_shared<tui::PictureCache>(std::move(picture.picture));
  return preview;
}

// A load no one waits for any more is stopped as soon as a newer one starts; those that have
// ended are let go.
void start_image_load(AppState& app, runtime::Task<void> task) {
  // Finished tasks are dropped first. Every older task is then aborted before the new one is
  // added, so the new load is never aborted here.
  std::erase_if(app.image_loads, [](const runtime::Task<void>& t) { return t.is_finished(); });
  for (auto& t : app.image_loads) t.abort();
  app.image_loads.push_back(std::move(task));
}

}  // namespace

Result<ImagePreview> load_image(const PreviewSource& source, std::stop_token stop) {
  const auto* local = std::get_if<preview_source::Local>(&source);
  // An S3 image needs a connection, so it is refused here and goes through load_s3_image.
  if (local == nullptr) return fail("S3 images require S3Manager, use load_s3_image");
  auto picture = load_picture_file(local->path, stop);
  if (!picture) return fail(picture.error());
  return preview_of(local_name(local->path), std::move(*picture), source);
}

Result<ImagePreview> load_s3_image(const S3Manager& manager, const std::string& key,
                                   const std::string& bucket, std::stop_token stop) {
  auto picture = load_s3_picture(manager, key, stop);
  if (!picture) return fail(picture.error());
  return preview_of(last_path_component(key), std::move(*picture), preview_source::S3{key, bucket});
}

void local_image_load_task(PreviewSource source, runtime::oneshot::Sender<ImageLoadResult> out,
                           std::stop_token stop) {
  // The single result, picture or error, goes to the one receiver.
  out.send(load_image(source, stop));
}

void s3_image_load_task(std::string key, std::string bucket, std::optional<S3Manager> connection,
                        runtime::oneshot::Sender<ImageLoadResult> out, std::stop_token stop) {
  // Without a connection an error is still sent, so the waiting preview gets a result and
  // poll_image_load leaves the mode.
  if (!connection) {
    out.send(fail("No S3 connection available"));
    return;
  }
  out.send(load_s3_image(*connection, key, bucket, stop));
}

bool stop_image_loads(AppState& app, std::chrono::steady_clock::time_point deadline) {
  // Every load is asked to stop before any wait, so they wind down together against one deadline.
  for (auto& load : app.image_loads) load.abort();
  bool ended = true;
  // The wait comes before `&& ended`, so every load is still waited for after one has run late.
  for (const auto& load : app.image_loads) ended = load.wait_until(deadline) && ended;
  // A load that has not ended is kept: its handle joins it, and dropping it here would wait.
  if (ended) app.image_loads.clear();
  return ended;
}

void start_image_preview(AppState& app, const PreviewSource& source) {
  // The mode and the loading state are set before the task starts; a stale picture is cleared.
  app.enter_mode(AppMode::ImagePreview);
  app.image_loading = true;
  app.image_preview.reset();
  auto [sender, receiver] = runtime::oneshot::channel<ImageLoadResult>();
  // Dropping the old receiver means an older task's send can no longer reach this state.
  app.pending_image_load.reset();
  app.pending_image_load.emplace(std::move(receiver));

  if (const auto* s3 = std::get_if<preview_source::S3>(&source)) {
    std::optional<S3Manager> connection;
    // The task gets its own copy of the manager rather than a reference into the panel.
    if (app.active().connection) connection = *app.active().connection;
    start_image_load(
        app, runtime::spawn([key = s3->key, bucket = s3->bucket, connection = std::move(connection),
                             out = std::move(sender)](std::stop_token stop) mutable {
          s3_image_load_task(std::move(key), std::move(bucket), std::move(connection),
                             std::move(out), stop);
        }));
  } else {
    start_image_load(
        app, runtime::spawn([source, out = std::move(sender)](std::stop_token stop) mutable {
          local_image_load_task(std::move(source), std::move(out), stop);
        }));
  }
}

bool poll_image_load(AppState& app) {
  if (!app.image_loading || !app.pending_image_load) return false;
  auto got = app.pending_image_load->try_recv();
  // Nothing has arrived yet.
  if (std::holds_alternative<runtime::oneshot::Empty>(got)) return false;
  if (std::holds_alternative<runtime::oneshot::Closed>(got)) {
    // The task ended without a word: the window keeps its loading state until it is left.
    app.pending_image_load.reset();
    return false;
  }
  // The result is taken once: loading ends and the receiver is dropped, so later polls return
  // false.
  ImageLoadResult result = std::move(std::get<ImageLoadResult>(got));
  app.image_loading = false;
  app.pending_image_load.reset();
  if (result) {
    app.image_preview = std::move(*result);
  } else {
    app.set_error("Cannot load image: " + result.error().message());
    // A failed load leaves the image mode, and the error text remains.
    app.leave_mode();
  }
  return true;
}

}  // namespace kel
