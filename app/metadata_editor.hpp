// The metadata editor's state: the rows of one object's system and user metadata, the four
// sub-modes (browse, edit value, add user key, choose system key) and what one key press does
// in each; and the translation between the rows and the object's metadata.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "operations/s3.hpp"
#include "tui/keys.hpp"

namespace kel {

inline constexpr std::string_view kUserMetadataPrefix = "x-amz-meta-";

// The system metadata the editor knows, in the order of the loaded rows and the choice list.
inline constexpr std::array<std::string_view, 7> SYSTEM_METADATA_KEYS = {
    "Content-Type",
    "Cache-Control",
    "Content-Disposition",
    "Content-Encoding",
    "Content-Language",
    "Expires",
    "x-amz-website-redirect-location",
};

inline constexpr std::chrono::milliseconds METADATA_POLL_TIMEOUT{100};

struct MetadataEntry {
  std::string key;  // a name of SYSTEM_METADATA_KEYS, or "x-amz-meta-" and a user name
  std::string value;
  bool modified = false;  // an edit was confirmed, or the entry was added
  bool is_new = false;    // the entry was added in the editor
  bool operator==(const MetadataEntry&) const = default;
};

enum class MetadataEditorSubMode { Browse, EditValue, AddUserKey, ChooseSystemKey };

// What a key press asks of the editor's loop.
enum class MetadataKeyOutcome { KeepRunning, Close, SaveAndClose };

struct MetadataEditorState {
  std::vector<MetadataEntry> entries;
  std::string edit_buffer;
  std::string new_key_buffer;
  std::string profile;
  std::string bucket;
  std::string key;
  std::size_t selected = 0;
  std::size_t system_key_index = 0;
  bool editing = false;
  bool adding_key = false;
  bool choosing_system_key = false;
  // Set by F8: under REPLACE a removal is a change worth saving even when no row is marked.
  bool removed_any = false;

  MetadataEditorSubMode sub_mode() const;
  MetadataKeyOutcome handle_key(const tui::KeyEvent& key);
  // Entries marked modified or new: the N of "Saved N metadata entries".
  std::size_t changed_count() const;

 private:
  MetadataKeyOutcome browse_key(const tui::KeyCode& code);
  void edit_value_key(const tui::KeyCode& code);
  void add_user_key(const tui::KeyCode& code);
  void choose_system_key(const tui::KeyCode& code);
  // Leaves the add sub-modes for Edit value on row `index`, with an empty buffer.
  void edit_row(std::size_t index);
  void append_entry_and_edit(std::string key);
};

// True when some entry's key equals `name` exactly.
bool metadata_key_exists(const std::vector<MetadataEntry>& entries, std::string_view name);

// The rows of an object's metadata: the system fields it has in SYSTEM_METADATA_KEYS order,
// then its user metadata in the order of its map.
std::vector<MetadataEntry> metadata_entries(const ObjectMetadata& metadata);

// The metadata the rows stand for, over what the object keeps across a replace (its storage
// class and encryption, taken from `loaded`, whose ETag the replace is bound to). User names
// are taken as typed, case and all: of two rows with the same name the later one's value is
// kept.
ObjectMetadata metadata_to_write(const std::vector<MetadataEntry>& entries,
                                 const ObjectMetadata& loaded);

}  // namespace kel
