// The directory copy between local folders, its prompt and its hooks, through the keys of the
// event loop; and the S3 collection's guard against a listing that never ends.
#include "application/dir_copy.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include "application/event_loop.hpp"
#include "tests/application/dir_copy_fixture.hpp"
#include "tests/aws/fake_http_server.hpp"

namespace kel::testing {
namespace {

// An empty subclass that gives these tests their own suite name on the DirCopyTest<AppFixture>
// fixture, whose members (local_, other_, root_, loop_, select and the state helpers) they use.
class Local : public DirCopyTest<AppFixture> {};

// Each case sets the other panel, where the source comes from and the selected row. It then checks
// that F5 alone opens the input with the expected prompt, text and cursor, and stores the pending
// copy that a later Enter would run.
TEST_F(Local, TheFourPromptsAndTheirDefaults) {
  fs::create_directories(local_ / "photos");
  fs::create_directories(local_ / "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe");  // "фото": 4 characters
  // other is the right panel's location; from_s3 puts the left panel on an S3 listing instead of
  // local_; row is the displayed text the row is selected by; stored is what peek_dir_copy_state
  // must hold after F5.
  struct Case {
    PanelLocation other;
    bool from_s3;
    std::string row;
    std::string prompt, text;
    DirCopyState stored;
  };
  const std::string utf8 = "\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe";
  // Not UTF-8: the row shows U+FFFD, the prompt holds the name's own bytes.
  const std::string latin = "caf\xe9";
  fs::create_directories(local_ / latin);
  // For an S3 target the proposed text is the panel's prefix, the folder name and a slash:
  // "backup/" and "photos" give "backup/photos/", and an empty prefix gives just the name and the
  // slash. A local target proposes the bare name.
  const Case cases[] = {
      {location::Local{other_}, false, "photos", "Copy directory to:", "photos",
       dir_copy_state::LocalCopy{local_ / "photos", other_}},
      {location::S3{"p", "bk", "backup/"}, false, "photos", "Upload directory to S3 path:",
       "backup/photos/", dir_copy_state::Upload{local_ / "photos", "p", "bk"}},
      {location::S3{"p", "bk", ""}, false, utf8, "Upload directory to S3 path:", utf8 + "/",
       dir_copy_state::Upload{local_ / utf8, "p", "bk"}},
      {location::Local{other_}, false, text::to_utf8_lossy(latin), "Copy directory to:", latin,
       dir_copy_state::LocalCopy{local_ / latin, other_}},
      {location::S3{"p", "bk", "up/"}, false, text::to_utf8_lossy(latin),
       "Upload directory to S3 path:", "up/" + latin + "/",
       dir_copy_state::Upload{local_ / latin, "p", "bk"}},
      {location::Local{other_}, true, "photos", "Download directory to:", "photos",
       dir_copy_state::Download{"src", "sb", "in/photos/", other_}},
      {location::S3{"p", "bk", "to/"}, true, "photos", "Copy directory to S3 path:", "to/photos/",
       dir_copy_state::S3Copy{"src", "sb", "in/photos/", "p", "bk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt + " " + c.text);
    // The pending copy outlives each AppState, so every case starts from a cleared one; otherwise
    // an earlier case's stored value could hide a missing store.
    clear_dir_copy_state();
    AppState s;
    if (c.from_s3) {
      show_s3_folders(s.left_panel, "sb", "in/", {"in/photos/"});
      // The profile is set after show_s3_folders, so the Download and S3Copy states expected above
      // carry "src" as their source profile.
      std::get<location::S3>(s.left_panel.location).profile = "src";
    } else {
      show_local(s.left_panel, local_);
      select(s, c.row);
    }
    s.right_panel.set_location(c.other);
    loop_.press(s, keys::F5);
    EXPECT_EQ(s.mode, AppMode::Input);
    EXPECT_EQ(s.input.prompt, c.prompt);
    EXPECT_EQ(s.input.text, c.text);
    // The cursor counts characters, not bytes: for the four-character name plus "/" it is 5,
    // although the text is 9 bytes.
    EXPECT_EQ(s.input.cursor, text::char_count(c.text));
    EXPECT_EQ(peek_dir_copy_state(), c.stored);
  }
}

// Every location here leads F5 to the same error in Normal mode. The state stored beforehand stays
// as it was, so a refused F5 neither clears nor replaces a pending copy.
TEST_F(Local, AnOtherPanelThatCannotTakeAFolderIsRefused) {
  fs::create_directories(local_ / "photos");
  for (PanelLocation other :
       {PanelLocation(location::Profiles{}), PanelLocation(location::Drives{}),
        PanelLocation(location::Buckets{"p"}), PanelLocation(location::SelectMode{})}) {
    AppState s = local_state(local_, other_);
    select(s, "photos");
    // A non-Idle value that no F5 in this test would produce, so an unchanged peek shows that
    // nothing was stored.
    const DirCopyState before = dir_copy_state::LocalCopy{"/x", "/y"};
    store_dir_copy_state(before);
    s.right_panel.set_location(other);
    loop_.press(s, keys::F5);
    EXPECT_EQ(s.error_message, "Directory copy: Unsupported panel combination");
    EXPECT_EQ(s.mode, AppMode::Normal);
    EXPECT_EQ(peek_dir_copy_state(), before);
  }
}

// The photos tree holds regular files, two symlinks, a FIFO and a socket. The links are left out
// of the walk. The FIFO and the socket are queued and fail when run, so 7 are queued and 5
// succeed.
TEST_F(Local, ATreeIsCopiedFileByFileLinksLeftOutAndSpecialFilesFailingAsSuch) {
  const auto tree = awkward_tree();
  write_tree(local_ / "photos", tree);
  fs::create_directories(root_ / "elsewhere");
  write(root_ / "elsewhere" / "secret.txt", "not to be copied");
  // Both link targets lie outside photos, so a copy of secret.txt showing up anywhere in other_
  // would mean that a link had been followed.
  fs::create_directory_symlink(root_ / "elsewhere", local_ / "photos" / "b" / "folder-link");
  fs::create_symlink(root_ / "elsewhere" / "secret.txt", local_ / "photos" / "file-link");
  const fs::path fifo = local_ / "photos" / "b" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = local_ / "photos" / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strcpy needs the path and its terminating zero to fit in sun_path, so a temporary path that is
  // too long stops the test here.
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  AppState s = local_state(local_, other_);
  select(s, "photos");
  // F5 and Enter in one press accept the proposed name, so the tree goes to other_/photos.
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 7 files for copy");
  EXPECT_EQ(s.mode, AppMode::Normal);
  EXPECT_EQ(peek_dir_copy_state(), DirCopyState(dir_copy_state::Idle{}));
  ASSERT_EQ(s.file_operations.size(), 7u);
  for (const QueuedOperation& op : s.file_operations) {
    EXPECT_EQ(op.operation_type, OperationType::Copy);
    // A copy from local to local carries no profile or bucket on either side.
    EXPECT_FALSE(op.profile || op.bucket || op.dest_profile || op.dest_bucket);
  }
  loop_.run_queue(s);
  ::close(sock);
  EXPECT_EQ(count_status(s, 2), 5u) << s.error_message;
  // The special files are in the queue, each failed with the reason.
  for (const fs::path& special : {fifo, socket_path}) {
    auto op = std::ranges::find(s.file_operations, special.string(), &QueuedOperation::source);
    ASSERT_NE(op, s.file_operations.end()) << special;
    const auto* failed = std::get_if<op_status::Failed>(&op->status);
    ASSERT_NE(failed, nullptr) << special;
    EXPECT_TRUE(failed->message.ends_with("not a regular file")) << failed->message;
  }
  // The last failure's reason is also what the state's error message ends with.
  EXPECT_TRUE(s.error_message.ends_with("not a regular file")) << s.error_message;
  EXPECT_EQ(read_tree(other_ / "photos"), tree);
  EXPECT_FALSE(fs::exists(other_ / "photos" / "b" / "folder-link"));
  EXPECT_FALSE(fs::exists(other_ / "photos" / "file-link"));
}

TEST_F(Local, ANameThatIsNotUtf8IsCopiedUnderItsOwnBytes) {
  // The folder and one file name hold bytes that are not valid UTF-8. The row is found by its
  // lossy display text, while the copy must keep the raw bytes.
  const std::string name = "caf\xe9 \xff";
  write_tree(local_ / name, {{"in\xfe.txt", "latin"}, {"sub/x.txt", "x"}});
  AppState s = local_state(local_, other_);
  select(s, text::to_utf8_lossy(name));
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 2 files for copy");
  loop_.run_queue(s);
  EXPECT_EQ(count_status(s, 2), 2u) << s.error_message;
  EXPECT_EQ(read_tree(other_ / name),
            (std::map<std::string, std::string>{{"in\xfe.txt", "latin"}, {"sub/x.txt", "x"}}));
}

// Folder modes are set on the source, and then the copy runs under umask 0 and 077. Under 077 a
// folder made with default permissions would lose the group bits of 0750, so the check holds only
// if each folder takes its source's mode regardless of the umask.
TEST_F(Local, EveryFolderMadeTakesTheModeOfItsSourceWhateverTheUmask) {
  write_tree(local_ / "tree", {{"private/deep/a.txt", "a"}, {"group/b.txt", "b"}, {"c.txt", "c"}});
  const std::pair<std::string, fs::perms> modes[] = {
      {"", static_cast<fs::perms>(0750)},
      {"private", static_cast<fs::perms>(0700)},
      {"private/deep", static_cast<fs::perms>(0711)},
      {"group", static_cast<fs::perms>(0750)},
  };
  for (const auto& [folder, mode] : modes) {
    fs::permissions(local_ / "tree" / folder, mode, fs::perm_options::replace);
  }
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // Each round starts with no earlier copy, so every folder is made anew; a folder that already
    // exists keeps its own mode, as checked at the end.
    fs::remove_all(other_ / "tree");
    // The umask is process-wide, so the old mask is put back right after the queue has run and
    // before the checks.
    const mode_t old = ::umask(mask);
    AppState s = local_state(local_, other_);
    select(s, "tree");
    loop_.press(s, std::string(keys::F5) + keys::Enter);
    loop_.run_queue(s);
    ::umask(old);
    // 3 is the number of files in the tree: a.txt, b.txt and c.txt.
    EXPECT_EQ(count_status(s, 2), 3u) << s.error_message;
    for (const auto& [folder, mode] : modes) {
      EXPECT_EQ(fs::status(other_ / "tree" / folder).permissions(), mode) << folder;
    }
  }
  // A folder that is there already keeps its own mode.
  fs::permissions(other_ / "tree" / "group", static_cast<fs::perms>(0755),
                  fs::perm_options::replace);
  // The earlier copy stays in place, so group already exists with 0755 and the copy must leave
  // that mode alone.
  AppState s = local_state(local_, other_);
  select(s, "tree");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  loop_.run_queue(s);
  EXPECT_EQ(fs::status(other_ / "tree" / "group").permissions(), static_cast<fs::perms>(0755));
}

// With the prompt emptied, the destination is other_ itself. The files land at its top, and no
// photos folder is made there.
TEST_F(Local, AnEmptiedDestinationPutsTheFilesStraightIntoTheOtherFolder) {
  write_tree(local_ / "photos", {{"a.txt", "a"}, {"x/b.txt", "b"}});
  AppState s = local_state(local_, other_);
  select(s, "photos");
  // Six Backspaces empty "photos".
  loop_.press(s, std::string(keys::F5) + std::string(6, '\x7f') + keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 2 files for copy");
  loop_.run_queue(s);
  EXPECT_EQ(read_tree(other_),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"x/b.txt", "b"}}));
}

TEST_F(Local, ACopyOntoItselfOrIntoItsOwnSubfolderNeitherLosesNorGrows) {
  const std::map<std::string, std::string> tree{{"a.txt", "aaa"}, {"x/b.txt", "bbb"}};
  write_tree(local_ / "photos", tree);

  // Both panels on the same folder with the default name: every entry is its own source.
  AppState same = local_state(local_, local_);
  select(same, "photos");
  loop_.press(same, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(same.success_message, "Queued 2 files for copy");
  loop_.run_queue(same);
  for (const QueuedOperation& op : same.file_operations) {
    EXPECT_EQ(op.status, OperationStatus(op_status::Failed{"Cannot copy file to itself"}));
  }
  // The tree still holds every file with its original contents, so copying a file onto itself lost
  // nothing.
  EXPECT_EQ(read_tree(local_ / "photos"), tree);

  // Into its own subfolder: the walk was done before the folder began to fill.
  AppState inner = local_state(local_, local_);
  select(inner, "photos");
  // The destination photos/in lies inside the source. Only the 2 files found before any copy are
  // queued, so the new files under in/ are not copied again.
  loop_.press(inner, std::string(keys::F5) + "/in" + keys::Enter);
  EXPECT_EQ(inner.success_message, "Queued 2 files for copy");
  loop_.run_queue(inner);
  EXPECT_EQ(count_status(inner, 2), 2u);
  // The expected tree holds the originals plus one copy of each under in/: a.txt, x/b.txt,
  // in/a.txt and in/x/b.txt, with no in/in/.
  auto expected = tree;
  for (const auto& [name, data] : tree) expected["in/" + name] = data;
  EXPECT_EQ(read_tree(local_ / "photos"), expected);
}

// Three failures in a row on one AppState: an empty tree, a destination blocked by a file, and a
// source removed between F5 and Enter. Each leaves a message and no queued work, and the program
// keeps running.
TEST_F(Local, EmptyTreesUnmakableTargetsAndVanishedSourcesAreShownAndTheProgramGoesOn) {
  // hollow holds only folders, so the walk finds no file to queue.
  fs::create_directories(local_ / "hollow" / "a" / "b");
  fs::create_directories(local_ / "gone");
  write(local_ / "taken" / "f.txt", "f");
  // A file named taken in other_ stands where the copy's top folder must be made.
  write(other_ / "taken", "a file where the folder would go");

  AppState s = local_state(local_, other_);
  select(s, "hollow");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_EQ(s.error_message, "Directory is empty");
  EXPECT_TRUE(fs::is_directory(other_ / "hollow"));  // made before the walk, and kept

  s.error_message.clear();
  select(s, "taken");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  EXPECT_TRUE(s.error_message.starts_with("Failed to create directory: ")) << s.error_message;

  s.error_message.clear();
  select(s, "gone");
  loop_.press(s, keys::F5);
  // The source is removed after the prompt has stored its path, so the failure comes at Enter,
  // when the source is read.
  fs::remove(local_ / "gone");
  loop_.press(s, keys::Enter);
  EXPECT_EQ(s.error_message,
            "Cannot access '" + (local_ / "gone").string() + "': No such file or directory");
  EXPECT_TRUE(s.file_operations.empty());
  EXPECT_FALSE(s.should_quit);

  // Still alive: the next key dismisses the message, and the one after acts.
  s.active_panel = 0;
  loop_.press(s, std::string("x") + keys::Tab);
  EXPECT_TRUE(s.error_message.empty());
  EXPECT_EQ(s.active_panel, 1);
}

TEST_F(Local, EscAndCtrlCForgetThePendingCopyAndALaterPromptDoesOnlyItsOwnWork) {
  write_tree(local_ / "photos", {{"a.txt", "a"}});
  AppState s = local_state(local_, other_);
  select(s, "photos");

  // Ctrl+C at the prompt closes it and also clears the stored copy.
  loop_.press(s, std::string(keys::F5) + keys::CtrlC);
  EXPECT_EQ(peek_dir_copy_state(), DirCopyState(dir_copy_state::Idle{}));
  EXPECT_EQ(s.mode, AppMode::Normal);

  // Esc, one key on its own as the loop hands it on: first the hook, then the key mapping.
  loop_.press(s, keys::F5);
  ASSERT_EQ(s.mode, AppMode::Input);
  const tui::KeyEvent esc{tui::Key::Esc, {}};
  // The hook does not take Esc and returns false, and dispatch_key then reports Esc as handled;
  // the checks that follow run after both.
  EXPECT_FALSE(handle_dir_copy_prompt_key(s, esc));
  EXPECT_TRUE(dispatch_key(s, esc));
  EXPECT_EQ(peek_dir_copy_state(), DirCopyState(dir_copy_state::Idle{}));
  EXPECT_EQ(s.mode, AppMode::Normal);

  // A rename confirmed afterwards renames and copies nothing.
  loop_.press(s, std::string("\x1b[17~") + "2" + keys::Enter);  // F6, "photos" + "2"
  // Enter after F6 must go to the rename, not to the copy that Esc cleared: photos becomes
  // photos2, and the queue stays empty.
  EXPECT_TRUE(fs::is_directory(local_ / "photos2")) << s.error_message;
  EXPECT_TRUE(s.file_operations.empty());
  EXPECT_FALSE(fs::exists(other_ / "photos"));
}

TEST_F(Local, OpeningAnotherPromptDropsThePendingCopy) {
  write_tree(local_ / "photos", {{"a.txt", "a"}});
  AppState s = local_state(local_, other_);
  select(s, "photos");
  // F7 opens the folder prompt over the copy's prompt. Enter makes "made", and nothing of the copy
  // is queued or left stored.
  loop_.press(s, std::string(keys::F5) + keys::F7 + "made" + keys::Enter);
  EXPECT_TRUE(fs::is_directory(local_ / "made")) << s.error_message;
  EXPECT_TRUE(s.file_operations.empty());
  EXPECT_FALSE(fs::exists(other_ / "photos"));
  EXPECT_EQ(peek_dir_copy_state(), DirCopyState(dir_copy_state::Idle{}));
}

TEST_F(Local, ASecondF5ReplacesThePendingCopy) {
  write_tree(local_ / "first", {{"1.txt", "1"}});
  write_tree(local_ / "second", {{"2.txt", "2"}});
  AppState s = local_state(local_, other_);
  select(s, "first");
  loop_.press(s, keys::F5);
  select(s, "second");
  loop_.press(s, std::string(keys::F5) + keys::Enter);
  // Only the second F5's folder is queued, 1 file, and first never reaches other_.
  EXPECT_EQ(s.success_message, "Queued 1 files for copy");
  loop_.run_queue(s);
  EXPECT_TRUE(fs::exists(other_ / "second" / "2.txt"));
  EXPECT_FALSE(fs::exists(other_ / "first"));
}

TEST_F(Local, EscOnAShownMessageOnlyDismissesItAndTheCopyStaysPending) {
  write_tree(local_ / "photos", {{"a.txt", "a"}});
  // The loop runs once for each cancel key, showing that each of them only clears the shown
  // message while the copy stays pending.
  for (const std::string& cancel : {std::string("\x1b"), std::string(keys::CtrlC)}) {
    SCOPED_TRACE(cancel == keys::CtrlC ? "Ctrl+C" : "Esc");
    // Each round copies anew, so the file checked at the end comes from this round.
    fs::remove_all(other_ / "photos");
    AppState s = local_state(local_, other_);
    select(s, "photos");
    s.set_error("Transfer failed: an earlier problem");
    // F5 acts under the message; the first Esc only dismisses it, Enter then runs the copy.
    loop_.press(s, std::string(keys::F5) + cancel);
    EXPECT_TRUE(s.error_message.empty());
    EXPECT_EQ(s.mode, AppMode::Input);
    EXPECT_NE(peek_dir_copy_state(), DirCopyState(dir_copy_state::Idle{}));
    loop_.press(s, keys::Enter);
    EXPECT_EQ(s.success_message, "Queued 1 files for copy");
    loop_.run_queue(s);
    EXPECT_EQ(read(other_ / "photos" / "a.txt"), "a");
  }
}

// Enter under a shown message still runs the pending copy, and the earlier message is left beside
// the new success.
TEST_F(Local, EnterWithACopyPendingRunsItUnderAShownMessage) {
  write_tree(local_ / "photos", {{"a.txt", "a"}});
  AppState s = local_state(local_, other_);
  select(s, "photos");
  loop_.press(s, keys::F5);
  s.error_message = "an earlier problem";
  loop_.press(s, keys::Enter);
  EXPECT_EQ(s.success_message, "Queued 1 files for copy");
  EXPECT_EQ(s.error_message, "an earlier problem");
}

// A listing page that says it goes on but gives no way to go on ends the collection with an
// error instead of asking for the same page for ever.
TEST_F(Local, AListingThatCannotGoOnEndsWithAnError) {
  // The first page is marked truncated and gives token t1, so the collection asks for a second
  // page.
  const std::string page_one =
      "<?xml version=\"1.0\"?><ListBucketResult><Name>bk</Name><Prefix>p/</Prefix>"
      "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
      "<Contents><Key>p/a</Key><Size>1</Size></Contents></ListBucketResult>";
  // The second page is truncated as well; its %TOKEN% slot is filled per case.
  const std::string stuck =
      "<?xml version=\"1.0\"?><ListBucketResult><Name>bk</Name><Prefix>p/</Prefix>"
      "<IsTruncated>true</IsTruncated>" +
      std::string("%TOKEN%") +
      "<Contents><Key>p/b</Key><Size>1</Size></Contents></ListBucketResult>";
  struct Case {
    std::string token;  // of the second page
    std::size_t requests;
  };
  // The first case gives no token at all. The second repeats t1, the token already used, so the
  // next request would ask for the same page again. Both end with an error after 2 requests,
  // without a third.
  for (const Case& c :
       {Case{"", 2}, Case{"<NextContinuationToken>t1</NextContinuationToken>", 2}}) {
    std::string second = stuck;
    // 7 is the length of "%TOKEN%".
    second.replace(second.find("%TOKEN%"), 7, c.token);
    FakeHttpServer server(
        {FakeStep::answer(http_answer(200, page_one)), FakeStep::answer(http_answer(200, second))});
    // Fixed keys in the environment and /dev/null for the shared files keep credentials from
    // coming from the machine's own configuration.
    ScopedEnv key("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE");
    ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "secret");
    ScopedEnv files("AWS_CONFIG_FILE", "/dev/null");
    ScopedEnv creds("AWS_SHARED_CREDENTIALS_FILE", "/dev/null");
    // The bucket in config_file() points at the fake server with path-style addressing, so every
    // listing request reaches it.
    write(
        config_file(),
        R"({"profiles":[{"name":"default","buckets":[{"name":"bk","region":"us-east-1","endpoint_url":")" +
            server.endpoint() + R"(","path_style":true}]}]})");
    AppState s = make_state();
    auto listed = list_all_s3_objects(s, "default", "bk", "p/");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().message().starts_with("Failed to list S3 objects: response error"))
        << listed.error().message();
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

// No server is set up: the bucket is missing from the configuration, so the call must fail on that
// alone, with its own message.
TEST_F(Local, AnUnknownBucketFailsBeforeAnyRequest) {
  AppState s = make_state();
  auto listed = list_all_s3_objects(s, "default", "nowhere", "p/");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Bucket config not found");
}

}  // namespace
}  // namespace kel::testing
