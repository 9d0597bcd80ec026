// Parses every manifest of the real AddOns trees (the shared fixtures).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "store/manifest.h"

namespace {

// Collects the manifest paths before timing starts, then parses the whole list once per iteration,
// so the folder walk is not measured but reading each file is. A missing fixtures folder gives an
// empty list through the error code, and the benchmark is skipped.
std::vector<std::string> manifestPaths() {
  std::vector<std::string> out;
  std::filesystem::path root = std::filesystem::path(VELKOR_FIXTURES_DIR) / "addons";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto ext = it->path().extension();
    if (it->is_regular_file() && (ext == ".txt" || ext == ".addon")) out.push_back(it->path().string());
  }
  return out;
}

void BM_ParseAllFixtureManifests(benchmark::State& state) {
  auto paths = manifestPaths();
  if (paths.empty()) {
    state.SkipWithError("fixtures not present");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto m = velkor::store::ParseManifest(p);
      benchmark::DoNotOptimize(m);
    }
  }
  // One pass is summed after the loop and multiplied by the iterations: 3 MB over 10 iterations
  // counts as 30 MB.
  for (const auto& p : paths) bytes += std::filesystem::file_size(p);
  state.counters["files"] = static_cast<double>(paths.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ParseAllFixtureManifests)->Unit(benchmark::kMillisecond);

}  // namespace
