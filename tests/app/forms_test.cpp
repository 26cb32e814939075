/*
 * Tests the bucket and profile forms, the one-line input prompts and the delete dialog, all driven
 * by Actions on an AppState. The bucket and profile forms save to the configuration file under the
 * fixture's roaming folder, and several tests compare that file byte for byte. Others make the
 * save fail, with a folder in the file's place, a file-size limit or a lock file held by another
 * descriptor, and check that the error is shown, the form stays open where expected and the list
 * shows what the store holds. The prompt tests check that carets count characters, not bytes.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "app_fixture.hpp"
#include "tests/support/file_size_limit.hpp"

namespace kel::testing {
namespace {

class Forms : public AppFixture {
 protected:
  // The left panel on the bucket list of `profile`.
  AppState on_buckets(const std::string& profile) {
    // The credentials file lists only this one profile, so it is the only profile row. The path
    // goes through the "S3 Storage" row, then the profile row, to reach its bucket list.
    credentials("[" + profile + "]\n");
    AppState s = make_state();
    select(s, "S3 Storage");
    apply(s, ActionKind::Enter);
    select(s, profile);
    apply(s, ActionKind::Enter);
    EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
    return s;
  }
  // Sends one character action per code point, so multi-byte characters reach the form as single
  // characters.
  static void type(AppState& s, ActionKind kind, const std::u32string& text) {
    for (char32_t c : text) apply(s, Action::character(kind, c));
  }
  // Hides the fixture's key press on purpose. In this class, press applies an ActionKind a number
  // of times and does not go through the key mapping.
  static void press(AppState& s, ActionKind kind, int times = 1) {
    for (int i = 0; i < times; ++i) apply(s, kind);
  }
};

TEST_F(Forms, NewBucketIsSavedWithExactBytes) {
  AppState s = on_buckets("dev");
  apply(s, ActionKind::AddBucketConfig);
  ASSERT_EQ(s.mode, AppMode::BucketForm);
  // A new form starts with the default region and one empty role row.
  EXPECT_EQ(s.bucket_form.region, "eu-west-1");
  EXPECT_EQ(s.bucket_form.role_arns, (std::vector<std::string>{""}));
  type(s, ActionKind::BucketFormChar, U"lake");
  press(s, ActionKind::BucketFormDown);
  type(s, ActionKind::BucketFormChar, U"in/");
  // Skips one field to reach the region. The caret lands at the end of "eu-west-1", which is 9
  // characters, and 9 backspaces then clear it.
  press(s, ActionKind::BucketFormDown, 2);  // to the region
  EXPECT_EQ(s.bucket_form.cursor, 9u);      // at the end of the newly focused text
  press(s, ActionKind::BucketFormBackspace, 9);
  type(s, ActionKind::BucketFormChar, U"us-east-1");
  press(s, ActionKind::BucketFormDown);
  type(s, ActionKind::BucketFormChar, U"http://127.0.0.1:9000");
  press(s, ActionKind::BucketFormDown);
  // On the check box field, any character other than a space leaves path_style unchanged.
  apply(s, Action::character(ActionKind::BucketFormChar, U'x'));  // only a space toggles
  EXPECT_FALSE(s.bucket_form.path_style);
  apply(s, Action::character(ActionKind::BucketFormChar, U' '));
  EXPECT_TRUE(s.bucket_form.path_style);
  press(s, ActionKind::BucketFormDown);
  type(s, ActionKind::BucketFormChar, U"arn:aws:iam::1:role/a");
  press(s, ActionKind::BucketFormAddRole);
  press(s, ActionKind::BucketFormDown);  // the new row, left blank: dropped on save
  press(s, ActionKind::BucketFormDown);  // Save
  // The Save button sits at 6 plus the number of role rows. Two rows, one of them the blank row
  // just added, put it at 8.
  EXPECT_EQ(s.bucket_form.focus, 8u);
  apply(s, ActionKind::SaveBucketConfig);

  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(s.success_message, "Bucket configuration saved!");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "lake"}));
  // The expected bytes fix the key order, the two-space indentation and the missing final newline.
  // The blank role row does not appear in role_chain.
  EXPECT_EQ(read(config_file()),
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"name\": \"dev\",\n"
            "      \"buckets\": [\n"
            "        {\n"
            "          \"name\": \"lake\",\n"
            "          \"role_chain\": [\n"
            "            \"arn:aws:iam::1:role/a\"\n"
            "          ],\n"
            "          \"region\": \"us-east-1\",\n"
            "          \"base_prefix\": \"in/\",\n"
            "          \"endpoint_url\": \"http://127.0.0.1:9000\",\n"
            "          \"path_style\": true\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(Forms, EditFormIsFilledFromTheRowAndNewFormStartsEmpty) {
  write(config_file(),
        R"({"profiles":[{"name":"dev","buckets":[{"name":"b","region":"r","base_prefix":"x/",)"
        R"("endpoint_url":"http://e","path_style":true,"role_chain":["a1","a2"]}]}]})");
  AppState s = on_buckets("dev");
  select(s, "b");
  apply(s, ActionKind::EditBucketConfig);
  EXPECT_EQ(s.bucket_form.name, "b");
  EXPECT_EQ(s.bucket_form.base_folder, "x/");
  EXPECT_EQ(s.bucket_form.role_arns, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_TRUE(s.bucket_form.path_style);
  apply(s, ActionKind::Back);
  apply(s, ActionKind::AddBucketConfig);
  EXPECT_EQ(s.bucket_form.base_folder, "");
  EXPECT_EQ(s.bucket_form.endpoint_url, "");
  EXPECT_FALSE(s.bucket_form.path_style);
  apply(s, ActionKind::Back);

  select(s, "..");
  // Edit on the parent row opens no form, and the mode stays Normal.
  apply(s, ActionKind::EditBucketConfig);  // the parent row opens nothing
  EXPECT_EQ(s.mode, AppMode::Normal);
}

TEST_F(Forms, RenamingInTheFormAddsASecondBucket) {
  write(config_file(), R"({"profiles":[{"name":"dev","buckets":[{"name":"old"}]}]})");
  AppState s = on_buckets("dev");
  select(s, "old");
  apply(s, ActionKind::EditBucketConfig);
  // The name field has focus and holds "old". End moves the caret past it so that "-new" is
  // appended.
  press(s, ActionKind::BucketFormEnd);
  type(s, ActionKind::BucketFormChar, U"-new");
  // Moves focus straight to Save, using the same layout of 6 plus the role row count. The edited
  // name is saved as a new bucket and "old" stays.
  s.bucket_form.focus = 6 + s.bucket_form.role_arns.size();
  apply(s, ActionKind::SaveBucketConfig);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "old", "old-new"}));
}

TEST_F(Forms, BlankNameSavesNothingAndClosesTheForm) {
  AppState s = on_buckets("dev");
  apply(s, ActionKind::AddBucketConfig);
  // A name made only of blanks saves nothing and writes no file, but the form still closes.
  type(s, ActionKind::BucketFormChar, U"   ");
  apply(s, ActionKind::SaveBucketConfig);
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(Forms, RoleRowsAddAndRemove) {
  AppState s = on_buckets("dev");
  apply(s, ActionKind::AddBucketConfig);
  // Removing a role does nothing when only one row is left.
  press(s, ActionKind::BucketFormRemoveRole);  // a single row stays
  EXPECT_EQ(s.bucket_form.role_arns.size(), 1u);
  // With one role row, index 7 is Save. Adding a role inserts the row at that index, so focus is
  // now on the new row.
  s.bucket_form.focus = 7;  // Save with one row
  press(s, ActionKind::BucketFormAddRole);
  EXPECT_EQ(s.bucket_form.focus, 7u);  // now the new row
  press(s, ActionKind::BucketFormAddRole);
  // With three role rows, index 9 is Save. Removing from Save takes off the last row and moves
  // focus to the last remaining one: 6 plus 2 rows minus 1 is 7.
  s.bucket_form.focus = 9;  // Save with three rows
  press(s, ActionKind::BucketFormRemoveRole);
  EXPECT_EQ(s.bucket_form.role_arns.size(), 2u);
  EXPECT_EQ(s.bucket_form.focus, 7u);  // the last remaining row
  // Index 6 is the first role row. Removing it leaves one row, and focus stays on index 6.
  s.bucket_form.focus = 6;
  press(s, ActionKind::BucketFormRemoveRole);
  EXPECT_EQ(s.bucket_form.focus, 6u);
}

TEST_F(Forms, CaretCountsCharacters) {
  AppState s = on_buckets("dev");
  apply(s, ActionKind::AddBucketConfig);
  // After "aé" the caret is at 2. Left moves it to 1, and "日" goes in between, which moves the
  // caret to 2.
  type(s, ActionKind::BucketFormChar, U"aé");
  press(s, ActionKind::BucketFormLeft);
  type(s, ActionKind::BucketFormChar, U"日");
  EXPECT_EQ(s.bucket_form.name, "a日é");
  EXPECT_EQ(s.bucket_form.cursor, 2u);
  // Backspace removes the whole multi-byte "日" before the caret. Delete then removes the "é" after
  // it.
  press(s, ActionKind::BucketFormBackspace);
  EXPECT_EQ(s.bucket_form.name, "aé");
  press(s, ActionKind::BucketFormDelete);
  EXPECT_EQ(s.bucket_form.name, "a");
  press(s, ActionKind::BucketFormRight);
  EXPECT_EQ(s.bucket_form.cursor, 1u);
  press(s, ActionKind::BucketFormHome);
  EXPECT_EQ(s.bucket_form.cursor, 0u);
  // Index 5 is the path-style box, which has no text to edit, so End leaves the caret where it
  // was.
  s.bucket_form.focus = 5;  // the box: editing keys do nothing
  press(s, ActionKind::BucketFormEnd);
  EXPECT_EQ(s.bucket_form.cursor, 0u);
}

TEST_F(Forms, ProfileFormSavesAndBlankTextsRemoveValues) {
  credentials("[dev]\n");
  write(config_file(),
        R"({"profiles":[{"name":"dev","buckets":[],"setup_script":"s","description":"d"}]})");
  AppState s = make_state();
  select(s, "S3 Storage");
  apply(s, ActionKind::Enter);
  // With the parent row selected, EditProfile opens nothing.
  apply(s, ActionKind::EditProfile);  // ".." row: nothing
  EXPECT_EQ(s.mode, AppMode::Normal);
  select(s, "dev");
  apply(s, ActionKind::EditProfile);
  ASSERT_EQ(s.mode, AppMode::ProfileForm);
  EXPECT_EQ(s.profile_form.description, "d");
  // The form first focuses the description, as the next test shows. End followed by Backspace
  // empties its one-character text.
  press(s, ActionKind::ProfileFormEnd);
  press(s, ActionKind::ProfileFormBackspace);
  press(s, ActionKind::ProfileFormDown);
  // Focus moves to the next field, and the caret stops at the end of its one-character text.
  EXPECT_EQ(s.profile_form.cursor, 1u);
  press(s, ActionKind::ProfileFormBackspace);
  // After the last character is deleted, the field holds only two spaces. On save the blank texts
  // remove both values, so the file keeps only the name and the bucket list.
  type(s, ActionKind::ProfileFormChar, U"  ");
  apply(s, ActionKind::SaveProfile);
  EXPECT_EQ(s.success_message, "Profile configuration saved!");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(read(config_file()),
            "{\n  \"profiles\": [\n    {\n      \"name\": \"dev\",\n      \"buckets\": []\n"
            "    }\n  ]\n}");
}

TEST_F(Forms, ProfileFormOnAnUnconfiguredProfileAppendsIt) {
  credentials("[new]\n");
  AppState s = make_state();
  select(s, "S3 Storage");
  apply(s, ActionKind::Enter);
  select(s, "new");
  apply(s, ActionKind::EditProfile);
  // The profile exists only in the credentials file. The text typed into the form's first field
  // becomes the description of a profile entry added to the configuration.
  type(s, ActionKind::ProfileFormChar, U"work");
  apply(s, ActionKind::SaveProfile);
  ASSERT_NE(s.config.find_profile("new"), nullptr);
  EXPECT_EQ(s.config.find_profile("new")->description, std::optional<std::string>("work"));
}

TEST_F(Forms, DeletingBucketConfigurations) {
  write(config_file(), R"({"profiles":[{"name":"dev","buckets":[{"name":"a"},{"name":"b"}]}]})");
  AppState s = on_buckets("dev");
  select(s, "a");
  // On a bucket row the Delete key removes the configuration without a dialog, and the selection
  // goes back to row 0.
  apply(s, ActionKind::DeleteSelected);  // the Delete key deletes at once
  EXPECT_EQ(s.success_message, "Bucket 'a' deleted!");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "b"}));
  EXPECT_EQ(s.left_panel.selected, 0u);
  EXPECT_EQ(s.mode, AppMode::Normal);
  select(s, "..");
  apply(s, ActionKind::DeleteBucketConfig);  // the parent row: nothing
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "b"}));
  EXPECT_NE(read(config_file()).find("\"b\""), std::string::npos);
  EXPECT_EQ(read(config_file()).find("\"a\""), std::string::npos);
}

TEST_F(Forms, FailedConfigurationSaveIsShownAndTheProgramGoesOn) {
  AppState s = on_buckets("dev");
  // The configuration file's place is taken by a folder: the rename onto it fails.
  std::filesystem::create_directories(config_file() / "blocker");
  apply(s, ActionKind::AddBucketConfig);
  type(s, ActionKind::BucketFormChar, U"b");
  apply(s, ActionKind::SaveBucketConfig);
  EXPECT_FALSE(s.error_message.empty());
  EXPECT_EQ(s.mode, AppMode::BucketForm);  // the form stays open
  EXPECT_TRUE(s.success_message.empty());
}

// A save that read the file again, another program having changed it, and then failed to write
// it: the list shows what the store now holds, not what it showed before. Each way of saving.
TEST_F(Forms, AFailedSaveAfterTheFileWasReadAgainShowsWhatTheStoreHolds) {
  struct Case {
    const char* name;
    // Each case runs one way of saving against the same changed file. The listed rows are the ones
    // expected afterwards.
    std::function<void(AppState&)> save;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"bucket form",
       [](AppState& s) {
         apply(s, ActionKind::AddBucketConfig);
         type(s, ActionKind::BucketFormChar, U"mine");
         apply(s, ActionKind::SaveBucketConfig);
         EXPECT_EQ(s.mode, AppMode::BucketForm);  // the form stays open
       },
       {"..", "b", "other"}},
      {"Delete key",
       [](AppState& s) {
         select(s, "b");
         apply(s, ActionKind::DeleteSelected);
       },
       {"..", "b", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(config_file(), R"({"profiles":[{"name":"dev","buckets":[{"name":"a"},{"name":"b"}]}]})");
    AppState s = on_buckets("dev");
    ASSERT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a", "b"}));
    // Another program's version of the file, which the save reads again. Bucket "a" is gone and
    // "other" is new.
    write(config_file(),
          R"({"profiles":[{"name":"dev","buckets":[{"name":"b"},{"name":"other"}]}]})");
    {
      // Below any whole configuration: the write stops part of the way.
      ScopedFileSizeLimit limit(16);
      // The failed write still leaves the panel listing the re-read store: "b" and "other" in both
      // cases, with the selection inside the list.
      c.save(s);
    }
    EXPECT_EQ(s.error_message, "Configuration not saved: '" + config_file().string() +
                                   "' cannot be written\nFile too large (os error 27)");
    EXPECT_TRUE(s.success_message.empty());
    EXPECT_EQ(rows(s.left_panel), c.rows);
    EXPECT_LT(s.left_panel.selected, c.rows.size());
  }
}

// Another program saving the file holds the form's save back for a while, then the save is
// refused with the file named, and the form stays open for another try.
TEST_F(Forms, ASaveWhileAnotherProgramSavesIsRefusedAndTheFormStaysOpen) {
  AppState s = on_buckets("dev");
  std::filesystem::create_directories(config_file().parent_path());
  // The lock file sits beside the configuration file under the same name with ".lock" appended.
  // Holding an exclusive lock on it is what makes the save wait.
  const std::filesystem::path lock = std::filesystem::path(config_file()) += ".lock";
  int held = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The same store with a short wait: a bound, not a pace.
  auto store =
      ConfigStore::load(ConfigLocations{root_ / "roaming", home_}, std::chrono::milliseconds(100));
  ASSERT_TRUE(store) << store.error().message();
  s.config = std::move(*store);
  apply(s, ActionKind::AddBucketConfig);
  type(s, ActionKind::BucketFormChar, U"b");
  apply(s, ActionKind::SaveBucketConfig);
  EXPECT_EQ(s.error_message, "Configuration not saved: '" + config_file().string() +
                                 "' is being saved by another program");
  EXPECT_EQ(s.mode, AppMode::BucketForm);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  ::close(held);
  apply(s, ActionKind::SaveBucketConfig);
  EXPECT_EQ(s.success_message, "Bucket configuration saved!");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "b"}));
}

TEST_F(Forms, PromptsOpenWithTheirTextsAndCarets) {
  std::filesystem::create_directories(home_ / "dir");
  write(home_ / "Ärger.txt", "x");
  AppState s = make_state();
  // On the mode choice list the folder prompt does not open.
  apply(s, ActionKind::PromptCreateFolder);  // the mode choice: no folder prompt
  EXPECT_EQ(s.mode, AppMode::Normal);
  select(s, "Local Filesystem");
  apply(s, ActionKind::Enter);
  select(s, "Ärger.txt");
  apply(s, ActionKind::PromptRename);
  ASSERT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.prompt, "Rename to:");
  EXPECT_EQ(s.input.text, (home_ / "Ärger.txt").string());
  // The caret is placed at the end of the text, counted in characters. "Ä" is more than one byte,
  // so a byte count would put the caret past the end.
  EXPECT_EQ(s.input.cursor, text::char_count(s.input.text));
  EXPECT_EQ(s.input.rename_original, EntryTarget(target::LocalPath{home_ / "Ärger.txt"}));
  apply(s, ActionKind::InputCancel);
  EXPECT_EQ(s.mode, AppMode::Normal);

  apply(s, ActionKind::PromptFilter);
  EXPECT_EQ(s.input.text, "");
  EXPECT_EQ(s.input.cursor, 0u);
  EXPECT_EQ(s.input.prompt, "Filter (use * as wildcard and empty for reset) press ENTER to apply:");
  apply(s, Action::character(ActionKind::InputChar, U'd'));
  EXPECT_EQ(s.input.text, "d");
  // A character sent with the control flag adds nothing to the text.
  apply(s, Action::character(ActionKind::InputChar, U'x', true));  // Ctrl+X types nothing
  EXPECT_EQ(s.input.text, "d");
  // Setting the selection to 2 checks that applying a filter resets it to row 0 and clears the
  // prompt's purpose.
  s.left_panel.selected = 2;
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "dir"}));
  EXPECT_EQ(s.left_panel.selected, 0u);
  EXPECT_TRUE(std::holds_alternative<input_prompt::None>(s.input.purpose));

  apply(s, ActionKind::PromptFilter);
  apply(s, Action::character(ActionKind::InputChar, U' '));
  // A filter made only of blanks removes the filter instead of matching on spaces.
  apply(s, ActionKind::InputSubmit);  // blanks remove the filter
  EXPECT_FALSE(s.left_panel.list.filter);

  apply(s, ActionKind::PromptCreateFolder);
  EXPECT_EQ(s.input.prompt, "Folder name:");
  apply(s, ActionKind::Back);
}

TEST_F(Forms, PromptEditingCountsCharactersAndKeepsTheCaretInTheText) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t cursor;
    Action action;
    std::string want_text;
    std::size_t want_cursor;
  };
  const Action ch_x = Action::character(ActionKind::InputChar, U'X');
  const std::vector<Case> cases = {
      {"insert inside", "ab", 1, ch_x, "aXb", 2},
      {"insert first", "ab", 0, ch_x, "Xab", 1},
      {"ctrl types nothing", "ab", 1, Action::character(ActionKind::InputChar, U'v', true), "ab",
       1},
      {"backspace takes a whole character", "a\u00e9bcd", 2, ActionKind::InputBackspace, "abcd", 1},
      {"delete takes a whole character", "a\u00e9bcd", 1, ActionKind::InputDelete, "abcd", 1},
      {"backspace at the start", "ab", 0, ActionKind::InputBackspace, "ab", 0},
      {"delete at the end", "ab", 2, ActionKind::InputDelete, "ab", 2},
      {"left at the start", "ab", 0, ActionKind::InputLeft, "ab", 0},
      {"right at the end", "ab", 2, ActionKind::InputRight, "ab", 2},
      {"end counts characters", "a\u00e9bcd", 0, ActionKind::InputEnd, "a\u00e9bcd", 5},
      // A caret past the text counts as its end.
      {"backspace past the end", "abc", 9, ActionKind::InputBackspace, "ab", 2},
      {"left past the end", "abc", 9, ActionKind::InputLeft, "abc", 2},
      {"insert past the end", "abc", 9, ch_x, "abcX", 4},
  };
  // One state is shared by every case, and each case sets the text and caret again before it runs.
  AppState s = make_state();
  for (const Case& c : cases) {
    s.input.text = c.text;
    s.input.cursor = c.cursor;
    apply(s, c.action);
    EXPECT_EQ(s.input.text, c.want_text) << c.what;
    EXPECT_EQ(s.input.cursor, c.want_cursor) << c.what;
  }
}

TEST_F(Forms, DeleteRequestOpensTheDialogForFilesAndFolders) {
  std::filesystem::create_directories(home_ / "dir");
  write(home_ / "f.txt", "x");
  AppState s = make_state();
  // Delete on a mode choice row opens no dialog.
  apply(s, ActionKind::DeleteSelected);  // a mode choice row: nothing
  EXPECT_EQ(s.mode, AppMode::Normal);
  select(s, "Local Filesystem");
  apply(s, ActionKind::Enter);
  apply(s, ActionKind::DeleteSelected);  // the parent row: nothing
  EXPECT_EQ(s.mode, AppMode::Normal);
  select(s, "dir");
  apply(s, ActionKind::DeleteSelected);
  ASSERT_EQ(s.mode, AppMode::DeleteDialog);
  EXPECT_EQ(s.delete_confirmation.target, EntryTarget(target::LocalPath{home_ / "dir"}));
  EXPECT_TRUE(s.delete_confirmation.is_dir);
  EXPECT_EQ(s.delete_confirmation.name, "dir");
  EXPECT_EQ(s.delete_confirmation.button, 0u);
  // The dialog has two buttons, and the selection stops at each end: Left from button 0 and a
  // second Right from button 1 change nothing.
  apply(s, ActionKind::DeleteDialogLeft);
  EXPECT_EQ(s.delete_confirmation.button, 0u);
  apply(s, ActionKind::DeleteDialogRight);
  apply(s, ActionKind::DeleteDialogRight);
  EXPECT_EQ(s.delete_confirmation.button, 1u);
  apply(s, ActionKind::Back);
  select(s, "f.txt");
  // Opening the dialog on a file clears the folder flag set for the last target.
  apply(s, ActionKind::DeleteSelected);
  EXPECT_FALSE(s.delete_confirmation.is_dir);
}

}  // namespace
}  // namespace kel::testing
