// Drawing and diffing a 200 x 60 frame shaped like the main screen: a header, two bordered
// panels full of rows, and a function-key bar.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tui/frame.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace {

using namespace kel::tui;

// Builds `count` rows, every seventh (i = 0, 7, 14, …) a folder with "<DIR>" and no date, the rest
// files; zero or a negative count gives no rows.
std::vector<Line> panel_rows(int count, int selected, bool active) {
  std::vector<Line> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    char text[160];
    bool folder = i % 7 == 0;
    // A file row takes 4 (the emoji in UTF-8) + 1 + 60 + 1 + 10 + 2 + 16 = 94 bytes, well inside
    // the 160-byte buffer; snprintf would cut a longer row short rather than overrun it.
    std::snprintf(text, sizeof text, "%s %-60s %10s  %s", folder ? "📁" : "📄",
                  (std::string(folder ? "folder_" : "file_") + std::to_string(i) + ".txt").c_str(),
                  folder ? "<DIR>" : "12.34 KB", folder ? "" : "2025-11-03 14:27");
    Style style = folder ? Style{.fg = Color::LightBlue} : Style{};
    // Only the active panel shows the selection, and its style replaces the folder colour, so the
    // two panels differ in one row.
    if (active && i == selected) style = Style{.fg = Color::Yellow, .bold = true};
    rows.emplace_back(std::string(text), style);
  }
  return rows;
}

void draw_main_screen(Frame& f, int selected) {
  auto rows = Layout::vertical({Length{3}, Min{0}, Length{1}}).split(f.area());
  f.render(Paragraph{.lines = {Line("Vorkan v2026-01-08", Style{.fg = Color::Cyan, .bold = true})},
                     .alignment = Alignment::Center,
                     .block = Block{}},
           rows[0]);
  auto panels = Layout::horizontal({Percentage{50}, Percentage{50}}).split(rows[1]);
  for (int p = 0; p < 2; ++p) {
    bool active = p == 0;
    // Two rows fewer than the panel's height, one each for the block's top and bottom border
    // lines.
    f.render(
        List{.items = panel_rows(panels[p].height - 2, selected, active),
             .block = Block{.title = p == 0 ? "Local: /home/user/projects" : "S3: bucket/data/",
                            .border_style = Style{.fg = active ? Color::Yellow : Color::Gray}}},
        panels[p]);
  }
  std::vector<Span> bar;
  const char* labels[] = {"Help",   "Sort",  "View",   "Filter", "Copy",
                          "Rename", "Mkdir", "Delete", "Adv",    "Quit"};
  // Each of the ten keys gets a tenth of the width: at 200 columns that is 20, so "Delete" uses 2
  // + 6 = 8 and is padded with 12 cyan spaces.
  uint16_t item = static_cast<uint16_t>(f.area().width / 10);
  for (int i = 0; i < 10; ++i) {
    char key[4];
    // "%02d" gives "01" to "10"; two digits and the terminator fit in the four bytes.
    std::snprintf(key, sizeof key, "%02d", i + 1);
    bar.emplace_back(key, Style{.fg = Color::White, .bg = Color::Black});
    bar.emplace_back(labels[i], Style{.fg = Color::Black, .bg = Color::Cyan});
    size_t used = 2 + std::string(labels[i]).size();
    if (used < item) bar.emplace_back(std::string(item - used, ' '), Style{.bg = Color::Cyan});
  }
  f.render(Paragraph{.lines = {Line(std::move(bar))}, .style = Style{.bg = Color::Black}}, rows[2]);
}

// The usual frame: the selection moves one row, so a few rows change.
void BM_DrawAndDiffMainScreen(benchmark::State& state) {
  auto backend = std::make_unique<MemoryBackend>(Size{200, 60});
  MemoryBackend* out = backend.get();
  auto terminal = Terminal::create(std::move(backend));
  int selected = 0;
  for (auto _ : state) {
    // The selection cycles through rows 0 to 49, so from one frame to the next only the old and
    // new highlighted rows change.
    selected = (selected + 1) % 50;
    auto r = terminal->draw([&](Frame& f) { draw_main_screen(f, selected); });
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out->output.size());
    // Emptied after each frame so the backend's output does not grow across iterations.
    out->output.clear();
  }
}
BENCHMARK(BM_DrawAndDiffMainScreen)->Unit(benchmark::kMicrosecond);

// The worst frame: after a resize or clear every cell is written.
void BM_DrawMainScreenInFull(benchmark::State& state) {
  auto backend = std::make_unique<MemoryBackend>(Size{200, 60});
  MemoryBackend* out = backend.get();
  auto terminal = Terminal::create(std::move(backend));
  for (auto _ : state) {
    // Clearing first makes the following draw write every cell, and the "bytes" counter records
    // the size of that full frame.
    auto c = terminal->clear();
    auto r = terminal->draw([&](Frame& f) { draw_main_screen(f, 3); });
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(r);
    state.counters["bytes"] = static_cast<double>(out->output.size());
    out->output.clear();
  }
}
BENCHMARK(BM_DrawMainScreenInFull)->Unit(benchmark::kMicrosecond);

}  // namespace
