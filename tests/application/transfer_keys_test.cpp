// Keys pressed while a folder's transfers stream through the queue: the real event loop reads
// them from a pipe, written from a thread of their own as a user types, while a held server
// keeps one object's download under way for as long as the test needs. The thread waits for
// what the server sees, never for the application state, and never for a time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "application/event_loop.hpp"
#include "tests/app/held_app_fixture.hpp"
#include "tests/application/dir_copy_fixture.hpp"

namespace kel::testing {
namespace {

constexpr int kObjects = 60;

// The terminal's input as a pipe that a test writes key bytes into.
class TypedKeys {
 public:
  TypedKeys() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    auto opened = tui::Input::open(fds_[0]);
    EXPECT_TRUE(opened) << opened.error().message();
    if (opened) input_.emplace(std::move(*opened));
  }
  ~TypedKeys() {
    ::close(fds_[1]);
    ::close(fds_[0]);
  }
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  tui::Input& input() { return *input_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
      if (n <= 0) {
        ADD_FAILURE() << "write to the key pipe failed";
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::optional<tui::Input> input_;
};

std::string object_key(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "dir/f%03d", i);
  return name;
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

}  // namespace
}  // namespace kel::testing
