// Keys pressed while a folder's transfers stream through the queue: the real event loop reads
// them from a pipe, written from a thread of their own as a user types, while a held server
// keeps one object's download under way for as long as the test needs. The thread waits for
// what the server sees, never for the application state, and never for a time.
#include "tests/application/transfer_keys.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "application/event_loop.hpp"
#include "tests/app/held_app_fixture.hpp"
#include "tests/application/dir_copy_fixture.hpp"

namespace kel::testing {
namespace {

constexpr int kObjects = 60;

std::string object_key(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "dir/f%03d", i);
  return name;
}

// The server's bucket with one object row, selected.
void show_object(Panel& p, const std::string& key, std::size_t size) {
  p.set_location(location::S3{"default", "pictures", ""});
  p.list.set_entries(
      {PanelEntry{size, key, entry_data::S3Object{key, static_cast<std::int64_t>(size)},
                  std::nullopt, EntryKind::File}});
  p.selected = 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

class KeysWhileTransfersStream : public DirCopyTest<HeldServerAppFixture> {
 protected:
  // The objects dir/f000 to dir/f059 of the server's bucket "pictures"; the held ones send
  // half their body and keep the rest until released.
  static std::map<std::string, HeldS3Server::Object> objects(std::initializer_list<int> held) {
    std::map<std::string, HeldS3Server::Object> out;
    for (int i = 0; i < kObjects; ++i) {
      const bool hold = std::find(held.begin(), held.end(), i) != held.end();
      out[object_key(i)] = {pattern(1000, static_cast<unsigned>(i)), -1, hold};
    }
    return out;
  }

  // The left panel on the server's bucket with the folder row dir/, the right one on a local
  // folder, and F5 Enter already typed: the folder's download is the first thing the loop does.
  AppState downloading_from(const HeldS3Server& server, TypedKeys& pipe) {
    configure_held_bucket(server);
    AppState s = make_state();
    show_s3_folders(s.left_panel, "pictures", "", {"dir/"});
    show_local(s.right_panel, other_);
    s.active_panel = 0;
    pipe.send(std::string(keys::F5) + keys::Enter);
    return s;
  }

  // Runs the event loop on the state while `feed` types from its own thread; F10 after it ends
  // the loop. Every held object is then let go (a feed that failed half-way included), and
  // whatever the loop left running is run to its end.
  void run_while(AppState& s, TypedKeys& pipe, HeldS3Server& server,
                 const std::function<void()>& feed) {
    std::thread typist([&] {
      feed();
      for (int i = 0; i < kObjects; ++i) server.release(object_key(i));
      pipe.send(keys::F10);
    });
    auto ended = run_event_loop(loop_.terminal(), pipe.input(), s);
    typist.join();
    ASSERT_TRUE(ended) << ended.error().message();
    loop_.run_queue(s);
  }

  // Waits until the download of the object has written its file, which the loop then collects.
  bool downloaded(int i) {
    const fs::path file = other_ / object_key(i);
    return eventually_true([&] { return fs::exists(file); });
  }

  template <class F>
  static bool eventually_true(F ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
  }

  const QueuedOperation& entry(const AppState& s, int i) {
    for (const QueuedOperation& op : s.file_operations) {
      if (op.source == object_key(i)) return op;
    }
    ADD_FAILURE() << "no entry for " << object_key(i);
    return s.file_operations.front();
  }
};

TEST_F(KeysWhileTransfersStream, XCancelsTheRunningEntryAndTheRestGoOn) {
  HeldS3Server server(objects({30}));
  TypedKeys pipe;
  AppState s = downloading_from(server, pipe);
  bool cancelled = false;
  run_while(s, pipe, server, [&] {
    // The one before it has just been collected: its success message is on screen.
    ASSERT_TRUE(server.wait_until_half_sent(object_key(30)));
    pipe.send("x");
    cancelled = server.wait_until_abandoned(object_key(30));
    server.release(object_key(30));
    EXPECT_TRUE(downloaded(kObjects - 1));
  });
  EXPECT_TRUE(cancelled) << "x did not stop the download under way";
  EXPECT_EQ(entry(s, 30).status, OperationStatus(op_status::Cancelled{}));
  EXPECT_EQ(count_status(s, 2), static_cast<std::size_t>(kObjects - 1)) << s.error_message;
  // The cancel's message is still there: none of the successes after it covered it.
  EXPECT_EQ(s.error_message, "Transfer cancelled by user");
  EXPECT_TRUE(s.success_message.empty());
  EXPECT_EQ(read_tree(other_ / "dir").size(), static_cast<std::size_t>(kObjects - 1));
  EXPECT_FALSE(fs::exists(other_ / object_key(30)));
}

TEST_F(KeysWhileTransfersStream, APromptOpenedMeanwhileGetsEveryKeyAndEscClosesIt) {
  HeldS3Server server(objects({20, 40}));
  TypedKeys pipe;
  AppState s = downloading_from(server, pipe);
  run_while(s, pipe, server, [&] {
    ASSERT_TRUE(server.wait_until_half_sent(object_key(20)));
    // F7 opens the folder-name prompt over a success message; results go on arriving while
    // the name is typed.
    pipe.send(std::string(keys::F7) + "typed");
    server.release(object_key(20));
    ASSERT_TRUE(server.wait_until_half_sent(object_key(40)));
    pipe.send("\x1b");
    server.release(object_key(40));
    EXPECT_TRUE(downloaded(kObjects - 1));
  });
  EXPECT_EQ(s.input.prompt, "Folder name:");
  EXPECT_EQ(s.input.text, "typed");
  EXPECT_EQ(s.mode, AppMode::Normal) << "Esc did not close the prompt";
  EXPECT_EQ(count_status(s, 2), static_cast<std::size_t>(kObjects)) << s.error_message;
}

// x pressed while a download or a queued local copy onto an existing file is held in its
// commit: before the rename the stop keeps the file as it was and the entry cancelled; after it
// the entry ends done, and its success takes the place of the cancel's message.
TEST_F(KeysWhileTransfersStream, XDuringTheCommitLeavesWhatReallyHappened) {
  const std::string fresh = pattern(5000, 1);
  const std::string old = "the file as it was\n";
  HeldS3Server server({{"photo.bin", {fresh, -1, false}}});
  struct Case {
    bool download;
    CommitPoint at;
  };
  const Case cases[] = {{true, CommitPoint::BeforeRename},
                        {true, CommitPoint::Renamed},
                        {false, CommitPoint::BeforeRename},
                        {false, CommitPoint::Renamed}};
  for (const Case& c : cases) {
    const bool before = c.at == CommitPoint::BeforeRename;
    SCOPED_TRACE(std::string(c.download ? "download" : "folder copy") +
                 (before ? ", before the rename" : ", after the rename"));
    fs::remove_all(other_);
    fs::remove_all(local_);
    CommitHold hold(c.at);
    TypedKeys pipe;
    AppState s;
    fs::path target;
    std::string success;
    if (c.download) {
      configure_held_bucket(server);
      s = make_state();
      target = other_ / "photo.bin";
      write(target, old);
      show_object(s.left_panel, "photo.bin", fresh.size());
      show_local(s.right_panel, other_);
      s.active_panel = 0;
      pipe.send(keys::F5);
      success = "Downloaded: photo.bin";
    } else {
      write(local_ / "photos" / "photo.bin", fresh);
      target = other_ / "photos" / "photo.bin";
      write(target, old);
      s = local_state(local_, other_);
      select(s, "photos");
      // Enter on the prompt queues the copy; the next Enter dismisses "Queued 1 files".
      pipe.send(std::string(keys::F5) + keys::Enter);
      success = "Copied: " + (local_ / "photos" / "photo.bin").string();
    }
    std::thread typist([&] {
      if (hold.wait_until_held()) pipe.send(c.download ? "x" : std::string(keys::Enter) + "x");
      pipe.send(keys::F10);
    });
    auto ended = run_event_loop(loop_.terminal(), pipe.input(), s);
    typist.join();
    // The task goes on only now, the loop having taken x (and F10) while it was held.
    hold.release();
    ASSERT_TRUE(ended) << ended.error().message();
    loop_.run_queue(s);

    ASSERT_EQ(s.file_operations.size(), 1u);
    const QueuedOperation& entry = s.file_operations[0];
    if (before) {
      EXPECT_EQ(entry.status, OperationStatus(op_status::Cancelled{}));
      EXPECT_TRUE(read(target) == old) << "the file was replaced";
      EXPECT_EQ(s.error_message, "Transfer cancelled by user");
      EXPECT_EQ(s.success_message, "");
    } else {
      EXPECT_EQ(entry.status, OperationStatus(op_status::Completed{}));
      EXPECT_TRUE(read(target) == fresh) << "the file is not the new one";
      EXPECT_EQ(s.error_message, "");
      EXPECT_EQ(s.success_message, success);
    }
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"photo.bin"});
  }
}

// x pressed once the download's task has ended but before the loop has taken it in cancels
// nothing: the entry ends as the task ended it, with its success, and the file is the new one.
TEST_F(KeysWhileTransfersStream, XAfterTheTaskEndedCancelsNothing) {
  const std::string fresh = pattern(5000, 2);
  HeldS3Server server({{"photo.bin", {fresh, -1, false}}});
  configure_held_bucket(server);
  AppState s = make_state();
  write(other_ / "photo.bin", "the file as it was\n");
  show_object(s.left_panel, "photo.bin", fresh.size());
  show_local(s.right_panel, other_);
  s.active_panel = 0;
  loop_.press(s, keys::F5);
  ASSERT_EQ(s.file_operations.size(), 1u);
  s.start_next_transfer();
  ASSERT_TRUE(s.running_transfer);
  ASSERT_TRUE(s.running_transfer->handle.wait_until(std::chrono::steady_clock::now() +
                                                    std::chrono::seconds(120)));
  // The key as the loop hands it on, with no pass of the loop before it.
  press(s, tui::KeyCode::character(U'x'));
  loop_.run_queue(s);
  EXPECT_EQ(s.file_operations[0].status, OperationStatus(op_status::Completed{}));
  EXPECT_EQ(s.file_operations[0].transferred_bytes, fresh.size());
  EXPECT_EQ(s.error_message, "");
  EXPECT_EQ(s.success_message, "Downloaded: photo.bin");
  EXPECT_TRUE(read(other_ / "photo.bin") == fresh) << "the file is not the new one";
}

}  // namespace
}  // namespace kel::testing
