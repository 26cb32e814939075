// The metadata editor's keys in its four sub-modes, and the rows it loads and writes.
#include "app/metadata_editor.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kel {
namespace {

using tui::Key;
using tui::KeyCode;
using Outcome = MetadataKeyOutcome;
using Mode = MetadataEditorSubMode;

KeyCode f(std::uint8_t n) {
  return KeyCode::function(n);
}

// Presses the keys in order (a text stands for its characters); the outcome of the last one.
struct Keys {
  std::vector<KeyCode> codes;
  Keys(std::initializer_list<KeyCode> list) : codes(list) {}
  Keys(const char* text) {  // NOLINT: typing reads as text
    for (const char* c = text; *c; ++c) codes.push_back(KeyCode::character(*c));
  }
};

Outcome press(MetadataEditorState& s, std::initializer_list<Keys> keys) {
  Outcome last = Outcome::KeepRunning;
  for (const Keys& k : keys) {
    for (const KeyCode& code : k.codes) last = s.handle_key(tui::KeyEvent{code, {}});
  }
  return last;
}

MetadataEditorState loaded(std::vector<std::string> keys) {
  MetadataEditorState s;
  for (std::string& k : keys) s.entries.push_back(MetadataEntry{std::move(k), "v"});
  return s;
}

TEST(MetadataEditorKeys, BrowseMovesWithinTheRowsAndRemovesWithoutConfirmation) {
  MetadataEditorState s = loaded({"Content-Type", "Cache-Control", "x-amz-meta-a"});
  press(s, {{Key::Up}});
  EXPECT_EQ(s.selected, 0u);
  press(s, {{Key::Down, Key::Down, Key::Down}});
  EXPECT_EQ(s.selected, 2u);
  press(s, {{f(8)}});  // the last of three: the selection follows onto the new last row
  EXPECT_EQ(s.entries.size(), 2u);
  EXPECT_EQ(s.selected, 1u);
  press(s, {{f(8), f(8)}});
  EXPECT_TRUE(s.entries.empty());
  EXPECT_EQ(s.selected, 0u);
  // On the empty list Up, Down, F4 and F8 do nothing; F7 still adds.
  press(s, {{Key::Up, Key::Down, f(4), f(8)}});
  EXPECT_EQ(s.sub_mode(), Mode::Browse);
  press(s, {{f(7)}, "k", {Key::Enter}});
  EXPECT_EQ(s.sub_mode(), Mode::EditValue);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0], (MetadataEntry{"x-amz-meta-k", "", true, true}));
}

TEST(MetadataEditorKeys, F2SavesOnlyAChangeAndF10OrEscCloses) {
  struct Case {
    const char* what;
    std::initializer_list<Keys> keys;
    Outcome outcome;
    std::size_t changed;
  };
  const Case cases[] = {
      {"nothing changed", {{f(2)}}, Outcome::Close, 0},
      {"an edit confirmed unchanged", {{f(4), Key::Enter, f(2)}}, Outcome::SaveAndClose, 1},
      {"an edit given up", {{f(4)}, "xyz", {Key::Esc, f(2)}}, Outcome::Close, 0},
      {"a removal alone", {{f(8), f(2)}}, Outcome::SaveAndClose, 0},
      {"an added entry", {{f(7)}, "n", {Key::Enter, Key::Enter, f(2)}}, Outcome::SaveAndClose, 1},
      {"F10 drops changes", {{f(4), Key::Enter, f(10)}}, Outcome::Close, 1},
      {"Esc drops changes", {{f(8), Key::Esc}}, Outcome::Close, 0},
  };
  for (const Case& c : cases) {
    MetadataEditorState s = loaded({"Content-Type", "x-amz-meta-a"});
    EXPECT_EQ(press(s, c.keys), c.outcome) << c.what;
    EXPECT_EQ(s.changed_count(), c.changed) << c.what;
  }
}

TEST(MetadataEditorKeys, EditValueTypesIntoTheBufferAndEnterMarksTheRow) {
  MetadataEditorState s = loaded({"Content-Type", "x-amz-meta-a"});
  press(s, {{Key::Down, f(4)}});
  EXPECT_EQ(s.edit_buffer, "v");
  // Characters are taken as typed, Control or not; Backspace takes whole characters.
  s.handle_key(tui::KeyEvent{KeyCode::character('b'), tui::Modifiers{.ctrl = true}});
  s.handle_key(tui::KeyEvent{KeyCode::character(U'\u00e9'), {}});
  EXPECT_EQ(s.edit_buffer, "vb\xc3\xa9");
  press(s, {{Key::Backspace, Key::Backspace, Key::Backspace, Key::Backspace}, "ok", {Key::Tab}});
  press(s, {{Key::Enter}});
  EXPECT_EQ(s.sub_mode(), Mode::Browse);
  EXPECT_EQ(s.edit_buffer, "");
  EXPECT_EQ(s.entries[1], (MetadataEntry{"x-amz-meta-a", "ok", true, false}));
  EXPECT_EQ(s.entries[0], (MetadataEntry{"Content-Type", "v", false, false}));
}

TEST(MetadataEditorKeys, AddUserKeyAndChooseSystemKey) {
  MetadataEditorState s = loaded({"Content-Type"});
  press(s, {{f(7), Key::Enter}});  // nothing typed: nothing happens
  EXPECT_EQ(s.sub_mode(), Mode::AddUserKey);
  press(s, {"abc", {Key::Tab}});
  EXPECT_EQ(s.sub_mode(), Mode::ChooseSystemKey);
  EXPECT_EQ(s.system_key_index, 0u);
  press(s, {{Key::Up}, "zz", {Key::Backspace}});  // stays at 0; typing does nothing here
  EXPECT_EQ(s.system_key_index, 0u);
  EXPECT_EQ(s.new_key_buffer, "abc");
  press(s, {{Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Down}});
  EXPECT_EQ(s.system_key_index, 6u);
  press(s, {{Key::Tab}});
  EXPECT_EQ(s.sub_mode(), Mode::AddUserKey);
  EXPECT_EQ(s.new_key_buffer, "abc");
  EXPECT_EQ(s.system_key_index, 6u);

  press(s, {{Key::Tab}});  // back at the first name
  EXPECT_EQ(s.system_key_index, 0u);
  press(s, {{Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Down, Key::Enter}});
  EXPECT_EQ(s.sub_mode(), Mode::EditValue);
  EXPECT_EQ(s.selected, 1u);
  EXPECT_EQ(s.edit_buffer, "");
  EXPECT_EQ(s.entries[1], (MetadataEntry{"x-amz-website-redirect-location", "", true, true}));
}

TEST(MetadataEditorKeys, ChoosingANameThatIsThereEditsThatRow) {
  MetadataEditorState s = loaded({"Content-Type", "Cache-Control", "x-amz-meta-a"});
  press(s, {{Key::Down, Key::Down, f(7), Key::Tab, Key::Down, Key::Enter}});
  EXPECT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.sub_mode(), Mode::EditValue);
  EXPECT_EQ(s.selected, 1u);
  EXPECT_EQ(s.edit_buffer, "");
  press(s, {"no-store", {Key::Enter}});
  EXPECT_EQ(s.entries[1].value, "no-store");
  EXPECT_EQ(s.entries[2].value, "v");
  // Esc leaves both add sub-modes for Browse and empties the typed name.
  press(s, {{f(7)}, "x", {Key::Tab, Key::Esc}});
  EXPECT_EQ(s.sub_mode(), Mode::Browse);
  EXPECT_EQ(s.new_key_buffer, "");
  EXPECT_TRUE(metadata_key_exists(s.entries, "Cache-Control"));
  EXPECT_FALSE(metadata_key_exists(s.entries, "cache-control"));
}

TEST(MetadataRows, LoadedInTableOrderAndWrittenWithWhatTheObjectKeeps) {
  ObjectMetadata head{.content_type = "text/plain",
                      .cache_control = std::nullopt,
                      .content_disposition = std::nullopt,
                      .content_encoding = "",
                      .content_language = std::nullopt,
                      .expires = "Wed, 02 Jan 2030 03:04:05 GMT",
                      .website_redirect_location = "/other",
                      .user = {{"a", "1"}, {"b", "2"}},
                      .storage_class = "STANDARD_IA",
                      .server_side_encryption = "aws:kms",
                      .sse_kms_key_id = "key-1",
                      .etag = "\"e-1\""};
  std::vector<MetadataEntry> rows = metadata_entries(head);
  std::vector<std::string> keys;
  for (const MetadataEntry& e : rows) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Content-Type", "Content-Encoding", "Expires",
                                            "x-amz-website-redirect-location", "x-amz-meta-a",
                                            "x-amz-meta-b"}));
  EXPECT_EQ(rows[1].value, "");

  ObjectMetadata same = metadata_to_write(rows, head);
  EXPECT_EQ(same, head);

  // Removed rows are gone, user names go as typed (a name in another case is another name;
  // of two rows with the very same name the later wins), and the storage class, the encryption
  // and the ETag the replace is bound to stay.
  rows.erase(rows.begin());  // Content-Type
  rows.push_back(MetadataEntry{"x-amz-meta-A", "3", true, true});
  rows.push_back(MetadataEntry{"x-amz-meta-b", "4", true, true});
  ObjectMetadata out = metadata_to_write(rows, head);
  EXPECT_EQ(out.content_type, std::nullopt);
  EXPECT_EQ(out.user, (std::map<std::string, std::string>{{"A", "3"}, {"a", "1"}, {"b", "4"}}));
  EXPECT_EQ(out.etag, "\"e-1\"");
  EXPECT_EQ(out.storage_class, "STANDARD_IA");
  EXPECT_EQ(out.server_side_encryption, "aws:kms");
  EXPECT_EQ(out.sse_kms_key_id, "key-1");
}

}  // namespace
}  // namespace kel
