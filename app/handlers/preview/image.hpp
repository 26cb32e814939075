// The image preview on the application state: starting a load in the background, the load
// tasks, and taking their result on a pass of the event loop.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "app/handlers/preview/records.hpp"
#include "app/state.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"
#include "runtime/oneshot.hpp"

namespace kel {

// Enters the image preview mode in its loading state and starts the load of `source` on a task
// of its own; returns at once. A load started earlier can no longer deliver its result, and is
// asked to stop.
void start_image_preview(AppState& app, const PreviewSource& source);

// Asks every load still running to stop and waits until they have ended or `deadline` has
// passed; true when every one has ended. A load ends at its next request or read, but not in the
// middle of a decode or a credential look-up.
bool stop_image_loads(AppState& app, std::chrono::steady_clock::time_point deadline);

// Takes the result of the newest load once it has arrived, without waiting: a picture is shown;
// an error becomes the error text and the mode is left. True when the state changed.
bool poll_image_load(AppState& app);

// The loaders the tasks run: a local file (an S3 source is refused), an S3 object.
Result<ImagePreview> load_image(const PreviewSource& source, std::stop_token stop = {});
Result<ImagePreview> load_s3_image(const S3Manager& manager, const std::string& key,
                                   const std::string& bucket, std::stop_token stop = {});

// The bodies of the two load tasks; each sends exactly one result.
void local_image_load_task(PreviewSource source, runtime::oneshot::Sender<ImageLoadResult> out,
                           std::stop_token stop = {});
void s3_image_load_task(std::string key, std::string bucket, std::optional<S3Manager> connection,
                        runtime::oneshot::Sender<ImageLoadResult> out, std::stop_token stop = {});

}  // namespace kel
