// The image preview on the application state: starting a load in the background, the load
// tasks, and taking their result on a pass of the event loop.
#pragma once

#include <optional>
#include <string>

#include "app/handlers/preview/records.hpp"
#include "app/state.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"
#include "runtime/oneshot.hpp"

namespace kel {

// Enters the image preview mode in its loading state and starts the load of `source` on a task
// of its own; returns at once. A load started earlier can no longer deliver its result.
void start_image_preview(AppState& app, const PreviewSource& source);

// Takes the result of the newest load once it has arrived, without waiting: a picture is shown;
// an error becomes the error text and the mode is left. True when the state changed.
bool poll_image_load(AppState& app);

// The loaders the tasks run: a local file (an S3 source is refused), an S3 object.
Result<ImagePreview> load_image(const PreviewSource& source);
Result<ImagePreview> load_s3_image(const S3Manager& manager, const std::string& key,
                                   const std::string& bucket);

// The bodies of the two load tasks; each sends exactly one result.
void local_image_load_task(PreviewSource source, runtime::oneshot::Sender<ImageLoadResult> out);
void s3_image_load_task(std::string key, std::string bucket, std::optional<S3Manager> connection,
                        runtime::oneshot::Sender<ImageLoadResult> out);

}  // namespace kel
