// Drawing and diffing a 200 x 60 main screen whose panels hold many rows: the cost of a frame
// should not grow with the number of rows, as only the shown window is built. And the image
// preview redrawn unchanged, which should cost no decoding or sampling of the picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/function_keys.hpp"
#include "app/state.hpp"
#include "tui/backend.hpp"
#include "tui/frame.hpp"
#include "tui/image_codec.hpp"
#include "ui/draw.hpp"

namespace {

using namespace kel;

std::vector<PanelEntry> rows(std::size_t count, bool s3) {
  std::vector<PanelEntry> out;
  out.reserve(count + 1);
  out.push_back(
      PanelEntry{std::nullopt, "..", entry_data::Name{".."}, std::nullopt, EntryKind::Parent});
  for (std::size_t i = 0; i < count; ++i) {
    bool folder = i % 7 == 0;
    std::string name = (folder ? "folder_" : "file_") + std::to_string(i) + ".txt";
    PanelEntryData data = s3 ? PanelEntryData(entry_data::S3Object{"data/" + name, 12345})
                             : PanelEntryData(entry_data::Local{"/home/user/" + name, folder});
    out.push_back(PanelEntry{folder ? std::nullopt : std::optional<std::uint64_t>(12345),
                             s3 ? "data/" + name : name, std::move(data),
                             UtcDateTime{1709647620 + static_cast<std::int64_t>(i), 0},
                             folder ? EntryKind::Folder : EntryKind::File});
  }
  return out;
}

AppState big_state(std::size_t count) {
  AppState app;
  app.left_panel.location = location::Local{"/home/user/projects"};
  app.left_panel.list.set_entries(rows(count, false));
  app.right_panel.location = location::S3{"dev", "bucket", "data/"};
  app.right_panel.list.set_entries(rows(count, true));
  app.file_operations.resize(3);
  return app;
}

// The usual frame: the selection moves one row in the middle of the list, the window follows
// it, and the bar is rebuilt as each pass of the event loop does.
void BM_DrawAndDiffMainScreen(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  AppState app = big_state(count);
  auto backend = std::make_unique<tui::MemoryBackend>(tui::Size{200, 60});
  tui::MemoryBackend* out = backend.get();
  auto terminal = tui::Terminal::create(std::move(backend));
  app.left_panel.selected = count / 2;
  for (auto _ : state) {
    app.left_panel.selected = (app.left_panel.selected + 1) % count;
    app.left_panel.keep_selection_in_view();
    refresh_function_keys(app);
    auto r = terminal->draw([&](tui::Frame& f) { ui::draw_screen(f, app); });
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out->output.size());
    out->output.clear();
  }
}
BENCHMARK(BM_DrawAndDiffMainScreen)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The worst frame: every cell is written, as after a resize.
void BM_DrawMainScreenInFull(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  AppState app = big_state(count);
  auto backend = std::make_unique<tui::MemoryBackend>(tui::Size{200, 60});
  tui::MemoryBackend* out = backend.get();
  auto terminal = tui::Terminal::create(std::move(backend));
  for (auto _ : state) {
    (void)terminal->clear();
    auto r = terminal->draw([&](tui::Frame& f) { ui::draw_screen(f, app); });
    benchmark::DoNotOptimize(r);
    out->output.clear();
  }
}
BENCHMARK(BM_DrawMainScreenInFull)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A directory copy's queue of many entries, mostly waiting, one running, some ended, the
// selection moving through it: the queue box formats only its window, so the frame should cost
// about what it costs with a short queue.
void BM_DrawMainScreenWithLongQueue(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  AppState app = big_state(1000);
  app.file_operations.clear();
  for (std::size_t i = 0; i < count; ++i) {
    QueuedOperation op;
    op.operation_type = OperationType::Upload;
    op.source = "/home/user/projects/photos/2024/album_" + std::to_string(i % 97) + "/IMG_" +
                std::to_string(i) + ".jpg";
    op.destination =
        "backup/photos/2024/album_" + std::to_string(i % 97) + "/IMG_" + std::to_string(i) + ".jpg";
    op.total_bytes = 4096 + i;
    op.profile = "dev";
    op.bucket = "bucket";
    if (i < count / 10) {
      op.status = op_status::Completed{};
      op.transferred_bytes = op.total_bytes;
    } else if (i == count / 10) {
      op.status = op_status::InProgress{};
      op.transferred_bytes = op.total_bytes / 3;
    }
    app.file_operations.push_back(std::move(op));
  }
  app.current_operation = count / 10;
  app.queue_focused = true;
  auto backend = std::make_unique<tui::MemoryBackend>(tui::Size{200, 60});
  tui::MemoryBackend* out = backend.get();
  auto terminal = tui::Terminal::create(std::move(backend));
  for (auto _ : state) {
    app.queue_selection = (app.queue_selection + 1) % count;
    app.file_operations[count / 10].transferred_bytes += 1;
    refresh_function_keys(app);
    auto r = terminal->draw([&](tui::Frame& f) { ui::draw_screen(f, app); });
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out->output.size());
    out->output.clear();
  }
}
BENCHMARK(BM_DrawMainScreenWithLongQueue)->Arg(5)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The image preview redrawn with nothing changed, as every pass of the event loop that draws
// does while a picture is shown: a 4000 x 3000 photograph-sized picture in a 200 x 60 screen.
// (Decoding the stored PNG on every frame took about 2 s a frame here; kept decoded and fitted,
// a frame takes well under a millisecond of CPU.)
void BM_RedrawImagePreview(benchmark::State& state) {
  const std::uint32_t w = 4000, h = 3000;
  tui::Picture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    picture.rgba[i * 4 + 0] = static_cast<std::uint8_t>(i % w);
    picture.rgba[i * 4 + 1] = static_cast<std::uint8_t>(i / w);
    picture.rgba[i * 4 + 2] = static_cast<std::uint8_t>(i * 7);
    picture.rgba[i * 4 + 3] = 255;
  }
  auto png = tui::encode_png(picture);
  if (!png) {
    state.SkipWithError("encoding failed");
    return;
  }
  AppState app;
  app.mode = AppMode::ImagePreview;
  app.image_preview = ImagePreview{"photo.png", std::move(*png), preview_source::Local{"/p.png"},
                                   std::pair<std::uint32_t, std::uint32_t>{w, h}};
  auto backend = std::make_unique<tui::MemoryBackend>(tui::Size{200, 60});
  tui::MemoryBackend* out = backend.get();
  auto terminal = tui::Terminal::create(std::move(backend));
  for (auto _ : state) {
    auto r = terminal->draw([&](tui::Frame& f) { ui::draw_screen(f, app); });
    benchmark::DoNotOptimize(r);
    out->output.clear();
  }
}
BENCHMARK(BM_RedrawImagePreview)->Unit(benchmark::kMillisecond);

}  // namespace
