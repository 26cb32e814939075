/*
 * Drives an AppState through S3 browsing against the loopback gateway, using the same rows and
 * keys a user would. Each test seeds objects on the gateway with boto3, writes a one-bucket
 * configuration, walks the left panel to the bucket list and then enters the bucket. Entering a
 * bucket or folder only starts a listing; the panel keeps its old location until settle has polled
 * the pending listing to completion. The order configure, on_buckets, select, Enter, settle recurs
 * throughout because the listing step is asynchronous.
 */
#include <chrono>
#include <thread>

#include "gateway_fixture.hpp"

namespace kel::testing {
namespace {

// A state whose "default" profile reaches the loopback gateway the way a user's would: keys in
// the environment, the bucket's endpoint and path style in the configuration file.
class S3Navigation : public GatewayAppFixture {
 protected:
  // Buckets reached through assumed roles use the gateway that accepts temporary credentials.
  void configure(const std::string& bucket, const std::string& extra = "",
                 bool temporary_credentials = false) {
    // Both endpoints belong to one gateway; the flag only chooses which of its addresses the
    // bucket entry points at.
    const S3Server& server = s3_server();
    std::string endpoint = temporary_credentials ? server.sts_endpoint : server.s3_endpoint;
    // extra is spliced in right after path_style, before the closing brace, so it must start with
    // a comma, e.g. ,"base_prefix":"data/".
    write(config_file(), R"({"profiles":[{"name":"default","buckets":[{"name":")" + bucket +
                             R"(","region":"us-east-1","endpoint_url":")" + endpoint +
                             R"(","path_style":true)" + extra + "}]}]}");
  }

  // The left panel on the bucket list of "default".
  AppState on_buckets() {
    // Callers run configure first, so the profile "default" that is selected below exists.
    AppState s = make_state();
    select(s, "S3 Storage");
    apply(s, ActionKind::Enter);
    select(s, "default");
    apply(s, ActionKind::Enter);
    return s;
  }

  // Runs event-loop passes until the pending listing has been taken.
  static void settle(AppState& s) {
    // The 30-second cap turns a listing that never completes into a failed assertion instead of a
    // hung test.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.pending_listing && std::chrono::steady_clock::now() < give_up) {
      // The loop also stops as soon as pending_listing clears, whichever happens first.
      if (s.poll_s3_listing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An ASSERT in a helper only returns from the helper, so the test body goes on after a
    // timeout.
    ASSERT_FALSE(s.pending_listing) << "listing did not finish";
  }

  static void put(const std::string& bucket, const std::vector<std::string>& keys) {
    std::string script = "for k in [";
    for (const auto& k : keys) script += py_str(k) + ",";
    // Each body is 'x' repeated len(key) times, so an object's size equals its key length:
    // "photos/a.jpg" is 12 bytes, which the size check below relies on.
    script += "]:\n    s3.put_object(Bucket=" + py_str(bucket) + ", Key=k, Body=b'x' * len(k))\n";
    boto3_ok(script);
  }

  static std::string location_prefix(const Panel& p) {
    auto* loc = std::get_if<location::S3>(&p.location);
    // A readable placeholder makes a wrong location show up as a failed comparison rather than a
    // null dereference.
    return loc ? loc->prefix : "<not S3>";
  }
};

TEST_F(S3Navigation, BucketFoldersAndBackToTheBucketList) {
  std::string bucket = make_bucket("nav");
  put(bucket,
      {"top.txt", "photos/", "photos/a.jpg", "photos/2024/", "photos/2024/b.jpg", "Zeta/c.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  // Enter has only queued the listing, so the panel still shows the bucket list here.
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));  // until listed
  settle(s);
  ASSERT_TRUE(std::holds_alternative<location::S3>(s.left_panel.location)) << s.error_message;
  EXPECT_EQ(location_prefix(s.left_panel), "");
  // The root shows one row per first path segment; the marker "photos/" and the keys below it are
  // folded into the single row "photos". Zeta comes after top.txt, not before it as plain byte
  // order would put it.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "photos", "top.txt", "Zeta"}));
  ASSERT_NE(s.left_panel.connection, nullptr);

  select(s, "photos");
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "photos/");
  // The "photos/" marker names the folder itself and gets no row of its own.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "2024", "a.jpg"}));  // no marker
  // Row 0 is "..", so after "2024" the file a.jpg is visible entry 2.
  const PanelEntry* file = s.left_panel.list.visible_entry(2);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::get<entry_data::S3Object>(file->data).key, "photos/a.jpg");
  EXPECT_EQ(file->size, std::optional<std::uint64_t>(12));
  EXPECT_TRUE(file->modified.has_value());
  const PanelEntry* folder = s.left_panel.list.visible_entry(1);
  EXPECT_EQ(std::get<entry_data::S3Object>(folder->data).key, "photos/2024/");

  select(s, "2024");
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "photos/2024/");
  // After each listing the selection is on row 0, "..", so a bare Enter goes up one level.
  apply(s, ActionKind::Enter);  // ".."
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "photos/");
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "");
  // Leaving to the bucket list needs no listing and takes effect at once, so there is no settle
  // here.
  apply(s, ActionKind::Enter);  // ".." at the top: the bucket list, connection dropped
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
  EXPECT_EQ(s.left_panel.connection, nullptr);
}

// With a base prefix the bucket opens at "data/", other.txt outside it is never listed, and ".."
// stops at the base.
TEST_F(S3Navigation, BasePrefixBoundsTheWayUp) {
  std::string bucket = make_bucket("base");
  put(bucket, {"data/x/deep.txt", "data/file.txt", "other.txt"});
  configure(bucket, R"(,"base_prefix":"data/")");
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "data/");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "file.txt", "x"}));
  select(s, "x");
  apply(s, ActionKind::Enter);
  settle(s);
  apply(s, ActionKind::Enter);  // ".." from data/x/ goes to data/
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "data/");
  apply(s, ActionKind::Enter);  // ".." at the base folder: the bucket list
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
}

TEST_F(S3Navigation, BaseFolderWithoutSlashIsListedAsIs) {
  std::string bucket = make_bucket("noslash");
  // Each row name is what follows the raw prefix "data": data/in.txt gives the folder "/",
  // database/x gives "base" and data.csv gives ".csv".
  put(bucket, {"data", "data/in.txt", "database/x", "data.csv"});
  configure(bucket, R"(,"base_prefix":"data")");
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "data");
  // The object named exactly like the prefix is its marker and is not shown.
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", ".csv", "/", "base"}));
}

// No objects are seeded, so the listing of "data/" is empty and only ".." remains.
TEST_F(S3Navigation, EmptyBaseFolderShowsOnlyTheParentRow) {
  std::string bucket = make_bucket("empty");
  configure(bucket, R"(,"base_prefix":"data/")");
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "data/");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{".."}));
}

TEST_F(S3Navigation, FailedListingIsShownAndThePanelStays) {
  configure("no-such-bucket-here");
  AppState s = on_buckets();
  select(s, "no-such-bucket-here");
  apply(s, ActionKind::Enter);
  settle(s);
  // The bucket does not exist on the gateway, so the listing fails and its error is reported with
  // the bucket name.
  EXPECT_EQ(s.error_message,
            "Failed to list objects in bucket 'no-such-bucket-here': service error");
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
  s.error_message.clear();
  // The selection is still on the bucket, so Enter retries; a new pending listing shows the failed
  // one left nothing behind.
  apply(s, ActionKind::Enter);  // a later listing starts normally
  EXPECT_TRUE(s.pending_listing.has_value());
  // Lets the retried listing finish inside the test.
  settle(s);
}

TEST_F(S3Navigation, ListingForAPanelThatMovedOnIsDropped) {
  std::string bucket = make_bucket("moved");
  put(bucket, {"a.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  ASSERT_TRUE(s.pending_listing.has_value());
  // The listing is still pending when the panel leaves; its result must then be discarded without
  // an error.
  apply(s, ActionKind::ToggleLocalS3);  // the panel goes to the home folder meanwhile
  settle(s);
  EXPECT_TRUE(std::holds_alternative<location::Local>(s.left_panel.location));
  EXPECT_TRUE(s.error_message.empty());
}

TEST_F(S3Navigation, SecondEnterWhileListingStartsNothing) {
  std::string bucket = make_bucket("twice");
  put(bucket, {"one/a", "two/b"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  select(s, "one");
  // This Enter starts the listing of "one/", and it is still pending when the next Enter arrives.
  apply(s, ActionKind::Enter);
  select(s, "two");
  apply(s, ActionKind::Enter);  // ignored: one listing at a time
  settle(s);
  EXPECT_EQ(location_prefix(s.left_panel), "one/");
}

TEST_F(S3Navigation, InactivePanelReloadLeavesTheActivePanelAlone) {
  std::string bucket = make_bucket("inactive");
  put(bucket, {"a.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  apply(s, ActionKind::SwitchPanel);
  // Records the right panel's selection so the check below can show that the reload did not move
  // it.
  std::size_t right_selected = s.right_panel.selected = 1;
  put(bucket, {"b.txt"});
  // b.txt is added after the left panel was listed, so the reload must list again for it to
  // appear.
  s.reload_inactive_s3_panel();
  // The reload works on the inactive left panel and does not switch focus.
  EXPECT_EQ(s.active_panel, 1);
  settle(s);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.txt", "b.txt"}));
  EXPECT_EQ(s.right_panel.selected, right_selected);
}

TEST_F(S3Navigation, RefusedRoleGivesTheStepMessage) {
  std::string bucket = make_bucket("role");
  const std::string arn = "arn:aws:iam:::role/NoSuchRole";
  // The gateway refuses this role, and the error names it with its position in the chain.
  configure(bucket, R"(,"role_chain":[")" + arn + R"("])");
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  // The failure comes during Enter itself, before any listing is queued.
  EXPECT_EQ(s.error_message, "Failed to connect to bucket '" + bucket +
                                 "': Failed to assume role (step 1 of 1): " + arn);
  EXPECT_TRUE(std::holds_alternative<location::Buckets>(s.left_panel.location));
  EXPECT_FALSE(s.pending_listing);
}

TEST_F(S3Navigation, ChainedRolesReachTheBucket) {
  std::string bucket = make_bucket("chain");
  put(bucket, {"r.txt"});
  configure(
      bucket,
      R"(,"role_chain":[")" + s3_server().role_arn + R"(",")" + s3_server().role2_arn + R"("])",
      true);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  ASSERT_TRUE(s.error_message.empty()) << s.error_message;
  settle(s);
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "r.txt"}));
}

TEST_F(S3Navigation, MissingBucketConfigurationIsShown) {
  std::string bucket = make_bucket("gone");
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  // The bucket row was built from this configuration; clearing it now makes Enter look up a bucket
  // that is gone.
  s.config.app_config.profiles[0].buckets.clear();  // vanished after the list was built
  apply(s, ActionKind::Enter);
  EXPECT_EQ(s.error_message, "Bucket config not found");
}

TEST_F(S3Navigation, ObjectsAreCreatedRenamedAndDeleted) {
  std::string bucket = make_bucket("ops");
  put(bucket, {"in/a.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  settle(s);
  select(s, "in");
  apply(s, ActionKind::Enter);
  settle(s);

  apply(s, ActionKind::PromptCreateFolder);
  for (char32_t c : std::u32string(U"new")) apply(s, Action::character(ActionKind::InputChar, c));
  apply(s, ActionKind::InputSubmit);
  settle(s);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.txt", "new"}));

  select(s, "a.txt");
  apply(s, ActionKind::PromptRename);
  // The rename prompt starts with the full key, not just the row name.
  EXPECT_EQ(s.input.text, "in/a.txt");
  apply(s, ActionKind::InputSubmit);  // unchanged: nothing happens, nothing is lost
  EXPECT_TRUE(s.success_message.empty());
  apply(s, ActionKind::PromptRename);
  apply(s, ActionKind::InputBackspace);
  apply(s, ActionKind::InputBackspace);
  // Three backspaces strip "txt", leaving "in/a." for "md" to complete.
  apply(s, ActionKind::InputBackspace);
  for (char32_t c : std::u32string(U"md")) apply(s, Action::character(ActionKind::InputChar, c));
  apply(s, ActionKind::InputSubmit);
  EXPECT_EQ(s.success_message, "File renamed successfully");
  settle(s);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.md", "new"}));

  s.success_message.clear();
  select(s, "new");
  apply(s, ActionKind::DeleteSelected);
  // The folder made above is the marker key "in/new/", and that key is what delete targets.
  EXPECT_EQ(s.delete_confirmation.target, EntryTarget(target::S3Key{"in/new/"}));
  apply(s, ActionKind::DeleteDialogConfirm);
  EXPECT_EQ(s.success_message, "Deleted: new");
  settle(s);
  std::string keys =
      boto3_ok("print(sorted(o['Key'] for o in s3.list_objects_v2(Bucket=" + py_str(bucket) +
               ").get('Contents', [])))");
  // Only the renamed key is left: the source went with the rename and the folder marker with the
  // delete.
  EXPECT_EQ(keys, "['in/a.md']\n");
}

TEST_F(S3Navigation, ListedKeysThatLookLikeAddressesAreRenamedAsThemselves) {
  std::string bucket = make_bucket("addr");
  put(bucket, {"s3://other/k.txt", "k.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  apply(s, ActionKind::Enter);
  // A window left far down by the bucket list must not survive into the new rows.
  s.left_panel.page_height = 2;
  // The window is set while the listing is pending; the new rows must reset both scroll and
  // selection.
  s.left_panel.scroll = 7;
  settle(s);
  EXPECT_EQ(s.left_panel.selected, 0u);
  EXPECT_EQ(s.left_panel.scroll, 0u);
  apply(s, ActionKind::MoveDown);
  // Row 1 still fits a page of 2, so the scroll stays at 0.
  EXPECT_EQ(s.left_panel.scroll, 0u);  // ".." stays in view

  const EntryTarget listed = target::S3Key{"s3://other/k.txt"};
  // Renaming a key to itself must neither copy nor delete it.
  apply(s, Action::rename(listed, "s3://other/k.txt"));  // unchanged: nothing moves
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_TRUE(s.success_message.empty());
  apply(s, Action::rename(listed, "moved.txt"));
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_EQ(s.success_message, "File renamed successfully");
  settle(s);
  std::string keys = boto3_ok(
      "print(sorted((o['Key'], o['Size']) for o in s3.list_objects_v2(Bucket=" + py_str(bucket) +
      ").get('Contents', [])))");
  // The look-alike moved; the plain key its address would name is untouched.
  EXPECT_EQ(keys, "[('k.txt', 5), ('moved.txt', 16)]\n");
}

// A failed folder creation or rename leaves its prompt with what it is for: the corrected text
// is created or renamed to by the next Enter. A key longer than S3 takes is the failure.
TEST_F(S3Navigation, FailedPromptOnS3IsCorrectedAndApplied) {
  std::string bucket = make_bucket("retry");
  put(bucket, {"in/a.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  select(s, "in");
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  // 1100 bytes is more than S3 accepts for a key, so the gateway rejects the request and the error
  // path is taken.
  const std::string too_long(1100, 'n');

  press(s, tui::KeyCode::function(7));  // Mkdir
  type_keys(s, too_long);
  press(s, tui::KeyCode(tui::Key::Enter));
  ASSERT_FALSE(s.error_message.empty()) << "the gateway took a key of 1100 bytes";
  // This Enter dismisses the error instead of submitting again, and the prompt comes back with its
  // text.
  press(s, tui::KeyCode(tui::Key::Enter));  // dismisses
  ASSERT_EQ(s.mode, AppMode::Input);
  EXPECT_EQ(s.input.text, too_long);
  // Erasing 1097 of the 1100 characters leaves "nnn".
  erase(s, 1097);
  press(s, tui::KeyCode(tui::Key::Enter));
  EXPECT_TRUE(s.error_message.empty()) << s.error_message;
  EXPECT_EQ(s.mode, AppMode::Normal);
  settle(s);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.txt", "nnn"}));

  select(s, "a.txt");
  press(s, tui::KeyCode::function(6));  // Rename
  // The long tail is appended to the prefilled key "in/a.txt".
  type_keys(s, too_long);
  press(s, tui::KeyCode(tui::Key::Enter));
  ASSERT_FALSE(s.error_message.empty());
  // Esc dismisses the error and, like Enter above, leaves the prompt open.
  press(s, tui::KeyCode(tui::Key::Esc));
  ASSERT_EQ(s.mode, AppMode::Input);
  // 1100 n's plus "txt" make 1103 characters, which leaves "in/a.".
  erase(s, 1100 + 3);  // "a.txt" and the long tail become "a." ...
  type_keys(s, "md");  // ... and then "a.md"
  press(s, tui::KeyCode(tui::Key::Enter));
  EXPECT_EQ(s.success_message, "File renamed successfully") << s.error_message;
  settle(s);
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "a.md", "nnn"}));
}

TEST_F(S3Navigation, ParentOfADoubleSlashPrefixIsOneLevelUp) {
  std::string bucket = make_bucket("slashes");
  // The empty segment between the two slashes becomes a folder named "/" inside "a/".
  put(bucket, {"a//x.txt"});
  configure(bucket);
  AppState s = on_buckets();
  select(s, bucket);
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  select(s, "a");
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  ASSERT_EQ(location_prefix(s.left_panel), "a/");
  select(s, "/");  // the folder of an empty name below "a/"
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  ASSERT_EQ(location_prefix(s.left_panel), "a//");
  EXPECT_EQ(rows(s.left_panel), (std::vector<std::string>{"..", "x.txt"}));
  select(s, "..");
  press(s, tui::KeyCode(tui::Key::Enter));
  settle(s);
  // ".." drops only the last empty segment: "a//" goes to "a/", not all the way to the root.
  EXPECT_EQ(location_prefix(s.left_panel), "a/");
}

}  // namespace
}  // namespace kel::testing
