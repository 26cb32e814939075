// A folder copied through the transfer queue as a user does it: the real event loop, fed F5 and
// Enter through a pipe, runs every entry to its end, then quits. The configuration comes from
// the usual place ($XDG_CONFIG_HOME/kel/config.json) and the keys from the environment.
//
//   dir_copy_bench up <parent folder> <folder name> <profile> <bucket>
//       uploads <parent>/<name> to s3://<bucket>/<name>/
//   dir_copy_bench down <profile> <bucket> <folder name> <target parent>
//       downloads s3://<bucket>/<name>/ to <target parent>/<name>
//
// Prints the wall time from the F5 to the last entry's end, in seconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/state.hpp"
#include "application/event_loop.hpp"
#include "models/local.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"
#include "tui/input.hpp"

namespace {

using namespace kel;

bool settled(const AppState& app) {
  return !app.file_operations.empty() &&
         std::ranges::none_of(app.file_operations, [](const QueuedOperation& op) {
           return std::holds_alternative<op_status::Queued>(op.status) ||
                  std::holds_alternative<op_status::InProgress>(op.status);
         });
}

// A screen in memory that, at a draw after the last entry has ended, types the F10 that ends
// the loop. It runs on the loop's own thread, inside the draw, so it may look at the state.
class QuitWhenSettled final : public tui::Backend {
 public:
  QuitWhenSettled(const AppState& app, int keys) : app_(app), keys_(keys) {}
  Result<> write(std::string_view) override { return {}; }
  Result<> flush() override { return {}; }
  Result<tui::Size> size() override {
    if (!sent_ && settled(app_)) {
      sent_ = true;
      ended = std::chrono::steady_clock::now();
      constexpr std::string_view f10 = "\x1b[21~";
      if (::write(keys_, f10.data(), f10.size()) != static_cast<ssize_t>(f10.size())) {
        return fail("cannot type F10");
      }
    }
    return tui::Size{200, 60};
  }
  std::chrono::steady_clock::time_point ended{};

 private:
  const AppState& app_;
  int keys_;
  bool sent_ = false;
};

void select_row(Panel& p, const std::string& name) {
  for (std::size_t i = 0; i < p.list.visible.size(); ++i) {
    if (p.list.visible_entry(i)->name == name) p.selected = i;
  }
}

int fail_with(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || (std::strcmp(argv[1], "up") != 0 && std::strcmp(argv[1], "down") != 0)) {
    std::fprintf(stderr,
                 "usage: %s up <parent> <name> <profile> <bucket> | down <profile> <bucket> "
                 "<name> <target parent>\n",
                 argv[0]);
    return 2;
  }
  const bool up = std::strcmp(argv[1], "up") == 0;
  auto created = AppState::create();
  if (!created) return fail_with(created.error().report());
  AppState app = std::move(*created);

  const std::string profile = up ? argv[4] : argv[2];
  const std::string bucket = up ? argv[5] : argv[3];
  const std::string name = up ? argv[3] : argv[4];
  const std::filesystem::path local = up ? argv[2] : argv[5];

  // The S3 side as navigation leaves it: connected, its listing shown.
  app.active_panel = up ? 1 : 0;
  if (auto c = app.connect_bucket(profile, bucket); !c) return fail_with(c.error().report());
  if (!app.error_message.empty()) return fail_with(app.error_message);
  while (!app.poll_s3_listing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!app.error_message.empty()) return fail_with(app.error_message);

  Panel& local_panel = up ? app.left_panel : app.right_panel;
  local_panel.set_location(location::Local{local});
  auto items = read_local_folder(local);
  if (!items) return fail_with(items.error().report());
  local_panel.list.set_entries(local_entries(std::move(*items), true));

  // The folder row is selected in the left panel: the local folder for an upload, the prefix
  // for a download.
  app.active_panel = 0;
  select_row(app.left_panel, name);

  int fds[2];
  if (::pipe(fds) != 0) return fail_with("pipe failed");
  auto backend = std::make_unique<QuitWhenSettled>(app, fds[1]);
  QuitWhenSettled* screen = backend.get();
  auto terminal = tui::Terminal::create(std::move(backend));
  if (!terminal) return fail_with(terminal.error().report());
  auto input = tui::Input::open(fds[0]);
  if (!input) return fail_with(input.error().report());

  const std::string keys = "\x1b[15~\r";  // F5, Enter
  const auto start = std::chrono::steady_clock::now();
  if (::write(fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    return fail_with("cannot type the keys");
  }
  auto ran = run_event_loop(*terminal, *input, app);
  if (!ran) return fail_with(ran.error().report());
  const std::size_t done = static_cast<std::size_t>(
      std::ranges::count_if(app.file_operations, [](const QueuedOperation& op) {
        return std::holds_alternative<op_status::Completed>(op.status);
      }));
  if (done != app.file_operations.size()) {
    return fail_with(std::to_string(app.file_operations.size() - done) + " of " +
                     std::to_string(app.file_operations.size()) +
                     " entries did not complete: " + app.error_message);
  }
  std::printf("%zu files in %.3f s\n", done,
              std::chrono::duration<double>(screen->ended - start).count());
  return 0;
}
