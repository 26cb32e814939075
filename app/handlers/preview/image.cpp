// Background loads of the image preview and the hand-over of their result.
#include "app/handlers/preview/image.hpp"

#include <filesystem>
#include <utility>
#include <variant>
#include <vector>

#include "models/paths.hpp"
#include "operations/preview/image_loader.hpp"
#include "platform/text.hpp"
#include "runtime/task.hpp"

namespace kel {

namespace {

// Loads are never cancelled and nobody waits for them, but a task handle joins when it is
// destroyed; the handles are parked here and the finished ones released on the next start.
std::vector<runtime::Task<void>>& running_loads() {
  static std::vector<runtime::Task<void>> tasks;
  return tasks;
}

void release_finished_loads() {
  auto& tasks = running_loads();
  std::erase_if(tasks, [](const runtime::Task<void>& t) { return t.is_finished(); });
}

std::string local_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

ImagePreview preview_of(std::string name, LoadedPicture picture, PreviewSource source) {
  return ImagePreview{std::move(name), std::move(picture.png_data), std::move(source),
                      std::pair{picture.width, picture.height}};
}

}  // namespace

Result<ImagePreview> load_image(const PreviewSource& source) {
  const auto* local = std::get_if<preview_source::Local>(&source);
  if (local == nullptr) return fail("S3 images require S3Manager, use load_s3_image");
  auto picture = load_picture_file(local->path);
  if (!picture) return fail(picture.error());
  return preview_of(local_name(local->path), std::move(*picture), source);
}

Result<ImagePreview> load_s3_image(const S3Manager& manager, const std::string& key,
                                   const std::string& bucket) {
  auto picture = load_s3_picture(manager, key);
  if (!picture) return fail(picture.error());
  return preview_of(last_path_component(key), std::move(*picture), preview_source::S3{key, bucket});
}

void local_image_load_task(PreviewSource source, runtime::oneshot::Sender<ImageLoadResult> out) {
  out.send(load_image(source));
}

void s3_image_load_task(std::string key, std::string bucket, std::optional<S3Manager> connection,
                        runtime::oneshot::Sender<ImageLoadResult> out) {
  if (!connection) {
    out.send(fail("No S3 connection available"));
    return;
  }
  out.send(load_s3_image(*connection, key, bucket));
}

void start_image_preview(AppState& app, const PreviewSource& source) {
  app.enter_mode(AppMode::ImagePreview);
  app.image_loading = true;
  app.image_preview.reset();
  auto [sender, receiver] = runtime::oneshot::channel<ImageLoadResult>();
  app.pending_image_load.reset();
  app.pending_image_load.emplace(std::move(receiver));

  release_finished_loads();
  if (const auto* s3 = std::get_if<preview_source::S3>(&source)) {
    std::optional<S3Manager> connection;
    if (app.active().connection) connection = *app.active().connection;
    running_loads().push_back(runtime::spawn([key = s3->key, bucket = s3->bucket,
                                              connection = std::move(connection),
                                              out = std::move(sender)](std::stop_token) mutable {
      s3_image_load_task(std::move(key), std::move(bucket), std::move(connection), std::move(out));
    }));
  } else {
    running_loads().push_back(
        runtime::spawn([source, out = std::move(sender)](std::stop_token) mutable {
          local_image_load_task(std::move(source), std::move(out));
        }));
  }
}

bool poll_image_load(AppState& app) {
  if (!app.image_loading || !app.pending_image_load) return false;
  auto got = app.pending_image_load->try_recv();
  if (std::holds_alternative<runtime::oneshot::Empty>(got)) return false;
  if (std::holds_alternative<runtime::oneshot::Closed>(got)) {
    // The task ended without a word: the window keeps its loading state until it is left.
    app.pending_image_load.reset();
    return false;
  }
  ImageLoadResult result = std::move(std::get<ImageLoadResult>(got));
  app.image_loading = false;
  app.pending_image_load.reset();
  if (result) {
    app.image_preview = std::move(*result);
  } else {
    app.set_error("Cannot load image: " + result.error().message());
    app.leave_mode();
  }
  return true;
}

}  // namespace kel
