// The ESOUI file list: parsing the 5,000-entry catalogue of the shared
// fixtures (about 2 MB) and searching it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "provider/esoui/client.h"
#include "provider/esoui/models.h"
#include "support/fake_esoui.h"
#include "support/test_support.h"

namespace {

// A file that cannot be opened gives an empty string, which the caller takes as the sign that the
// fixtures are absent.
std::string fixtureFileList() {
  std::ifstream in(std::filesystem::path(VELKOR_FIXTURES_DIR) / "esoui-catalog" / "filelist.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text is read before the loop, so disk access is not timed and each iteration parses the same
// string.
void BM_ParseFileList(benchmark::State& state) {
  std::string body = fixtureFileList();
  if (body.empty()) {
    state.SkipWithError("fixtures not present");
    return;
  }
  size_t entries = 0;
  for (auto _ : state) {
    auto list = velkor::esoui::parseAddonList(body);
    if (!list) {
      state.SkipWithError(list.error().message().c_str());
      return;
    }
    entries = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
  // Iterations times the text's size gives the throughput: 10 iterations over 2,000,000 bytes
  // count as 20,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseFileList)->Unit(benchmark::kMillisecond);

// Search through the client over the memory copy of the list, as the
// provider's Search does.
void BM_SearchTwoWords(benchmark::State& state) {
  // These helpers are locals of the benchmark, so they last through the loop and are torn down in
  // reverse order, env before the fake it was given.
  velkor::testing::TempHome home;
  velkor::testing::FakeEsoui fake;
  if (!fake.loadFixtureCatalog()) {
    state.SkipWithError("fixtures not present");
    return;
  }
  velkor::testing::EsouiEnv env(fake);
  // Clears lists kept in memory by an earlier benchmark or call before the client is made; the
  // call at the end does the same for whatever runs next.
  velkor::esoui::resetMemoryCachesForTesting();
  auto client = velkor::esoui::NewClient();
  // Fetches the list before the loop, so a failure shows up early and the first search does not
  // carry the cost of loading.
  if (auto list = client->GetFileList(); !list) {
    state.SkipWithError(list.error().message().c_str());
    return;
  }
  const char* queries[] = {"lib map", "action bar", "combat meter", "zz qq"};
  size_t i = 0;
  size_t hits = 0;
  for (auto _ : state) {
    // Takes the queries in turn, so iteration 4 starts again with "lib map". The reported time is
    // therefore a mean over four different queries.
    auto r = client->Search(queries[i++ % std::size(queries)]);
    hits += r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  // hits is a sum over the iterations, unlike a count from one search, so it is divided here.
  // Failed searches added nothing to it.
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  velkor::esoui::resetMemoryCachesForTesting();
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMicrosecond);

}  // namespace
