// The text preview on the application state: opening the selected row, and moving or widening
// the loaded window as the view scrolls, jumps to an end or comes near an edge.
#pragma once

#include <cstdint>
#include <string>

#include "app/handlers/preview/records.hpp"
#include "app/state.hpp"
#include "operations/s3.hpp"
#include "platform/error.hpp"

namespace kel {

// Display lines of one page step.
inline constexpr std::uint64_t kPreviewPageLines = 20;
// Within this many text lines of an edge of the loaded text the next window is requested.
inline constexpr std::uint64_t kPreviewLoadMargin = 50;

// Previews the selected row of the active panel: a picture through the image preview, any
// other file as text. Failures become the error text; the result is never an error.
Result<void> view_selected(AppState& app);

// Opens the text preview of a local file and enters the text preview mode.
void open_text_preview(AppState& app, const PreviewSource& source);

// The head of a local file and its size; an S3 source is refused.
Result<std::pair<std::string, std::uint64_t>> load_file_content(const PreviewSource& source);

// A preview of the head of an S3 object.
Result<TextPreview> load_s3_file_content(const S3Manager& manager, const std::string& key,
                                         const std::string& bucket);

// The preview actions. The scrolling ones may give a load as follow-up; the others give none.
UpdateResult preview_line_up(AppState& app);
UpdateResult preview_line_down(AppState& app);
UpdateResult preview_page_up(AppState& app);
UpdateResult preview_page_down(AppState& app);
UpdateResult preview_go_to_start(AppState& app);
UpdateResult preview_go_to_end(AppState& app);
UpdateResult preview_load_more(AppState& app);
UpdateResult preview_load_previous(AppState& app);

}  // namespace kel
