// Reading config.json with very many bucket records: the time must grow with the file's size,
// not with its square.
#include <benchmark/benchmark.h>

#include "models/config.hpp"

namespace kel {
namespace {

std::string many_buckets(std::size_t n) {
  AppConfig config;
  ProfileConfig profile;
  profile.name = "default";
  for (std::size_t i = 0; i < n; ++i) {
    // Every record is the same apart from its numbered name, so the text grows in step with n.
    profile.buckets.push_back(BucketConfig{"bucket-" + std::to_string(i),
                                           {},
                                           "eu-west-1",
                                           std::string("records"),
                                           std::nullopt,
                                           std::nullopt,
                                           std::nullopt});
  }
  config.profiles.push_back(std::move(profile));
  return serialize_config(config);
}

void BM_ParseConfig(benchmark::State& state) {
  const std::string text = many_buckets(static_cast<std::size_t>(state.range(0)));
  // The whole text is parsed on each iteration. A failed parse marks the run as an error instead
  // of timing it.
  for (auto _ : state) {
    auto parsed = parse_config(text);
    if (!parsed) state.SkipWithError(parsed.error().message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  // Throughput is iterations times text size, so the bytes per second stay flat if parsing is
  // linear.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}
// Complexity() fits the times against the sizes set by SetComplexityN, so time growing with the
// square of the size shows up in the fitted curve.
BENCHMARK(BM_ParseConfig)
    ->RangeMultiplier(4)
    ->Range(12'500, 200'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
