// The metadata editor of an S3 object: opened on F3 in advanced mode, it takes over the
// terminal with its own loop of drawing and reading keys until it closes, and writes the
// edited metadata back with one copy of the object onto itself.
#pragma once

#include <string>
#include <vector>

#include "app/metadata_editor.hpp"
#include "app/state.hpp"
#include "platform/error.hpp"
#include "tui/frame.hpp"
#include "tui/input.hpp"

namespace kel {

// Opens the editor on the selected object of the active panel and runs it until it closes.
// Keys come through `input`, the event loop's own decoder, so that none is lost on the way in
// or out. Fails when the editor cannot open or the terminal fails; the outcome of a save is
// the state's success or error message instead.
Result<void> run_metadata_editor(tui::Terminal& terminal, tui::Input& input, AppState& state);

// The object's metadata, read on the active panel's connection.
Result<ObjectMetadata> load_object_metadata(const AppState& state, const std::string& bucket,
                                            const std::string& key);

// Writes the entries back as the object's whole metadata, keeping what `loaded` says of its
// storage class and encryption.
Result<void> save_object_metadata(const AppState& state, const std::string& bucket,
                                  const std::string& key, const std::vector<MetadataEntry>& entries,
                                  const ObjectMetadata& loaded);

}  // namespace kel
