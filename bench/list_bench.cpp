// One refresh (filter and sort) of a panel's rows at the size of a huge bucket prefix.
#include <benchmark/benchmark.h>

#include <random>

#include "models/list.hpp"

namespace kel {
namespace {

std::vector<PanelEntry> make_rows(std::size_t n) {
  // A fixed seed, so every run sorts and filters the same rows.
  std::mt19937_64 rng(42);
  std::vector<PanelEntry> rows;
  rows.reserve(n + 1);
  // The ".." row is placed first, ahead of the generated rows.
  rows.push_back({std::nullopt, "..", entry_data::Name{".."}, std::nullopt, EntryKind::Parent});
  for (std::size_t i = 0; i < n; ++i) {
    PanelEntry e;
    // Every third name ends in ".TXT" and the rest in ".csv", so the "*.txt" filter meets names
    // that differ from its own case.
    e.name = "Report-" + std::to_string(rng() % 1000000) + (i % 3 == 0 ? ".TXT" : ".csv");
    // Every fiftieth row is a folder, and folders get no size.
    e.kind = i % 50 == 0 ? EntryKind::Folder : EntryKind::File;
    if (e.kind == EntryKind::File) e.size = rng() % (1u << 30);
    e.modified = UtcDateTime{static_cast<std::int64_t>(1600000000 + rng() % 100000000), 0};
    e.data = entry_data::S3Object{"prefix/" + e.name, 0};
    rows.push_back(std::move(e));
  }
  return rows;
}

void BM_Refresh(benchmark::State& state) {
  EntryList list;
  list.entries = make_rows(100000);
  // range(0) picks a sort mode from 0 to 5, and range(1) turns the filter on.
  list.sort_mode = static_cast<SortMode>(state.range(0));
  if (state.range(1) != 0) list.filter = "*.txt";
  for (auto _ : state) {
    list.refresh();
    benchmark::DoNotOptimize(list.visible.data());
  }
  state.SetLabel(std::string(state.range(1) ? "filter *.txt, " : "no filter, ") + "mode " +
                 std::to_string(state.range(0)));
}
// Six sort modes times filter off and on gives twelve runs.
BENCHMARK(BM_Refresh)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
