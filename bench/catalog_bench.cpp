// CatalogCache.Search over a merged catalogue: the ESOUI-like fixture file list
// (5,000 entries) plus 200 registry entries behind a CompositeProvider.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "provider/catalog/catalog.h"
#include "provider/composite/composite.h"

namespace {

using velkor::Result;
using velkor::domain::AddonMetadata;

// A member that answers its catalogue from memory and nothing else.
class ListProvider : public velkor::provider::AddonProvider {
 public:
  // The entries are fixed at construction, and GetCatalog hands out a copy of them on each call.
  // The other lookups give empty successful results, so that the joined provider meets no errors
  // from its members.
  ListProvider(std::string name, std::vector<AddonMetadata> entries)
      : name_(std::move(name)), entries_(std::move(entries)) {}
  Result<std::optional<AddonMetadata>> CheckUpdate(velkor::domain::Addon) override { return std::nullopt; }
  void ClearCache() override {}
  Result<std::string> Download(const std::string&) override { return std::string(); }
  Result<AddonMetadata> GetAddon(const std::string&) override { return AddonMetadata{}; }
  Result<std::vector<AddonMetadata>> GetCatalog(velkor::domain::ProviderInfo) override { return entries_; }
  Result<std::vector<velkor::domain::Category>> GetCategories(velkor::domain::ProviderInfo) override {
    return std::vector<velkor::domain::Category>{};
  }
  Result<std::string> GetChangeLog(const std::string&) override { return std::string(); }
  // The name serves as both the first and the second field, and it is the same text that the
  // entries carry in ProviderName.
  std::vector<velkor::domain::ProviderInfo> GetProviders() override { return {{name_, name_, false}}; }
  Result<std::vector<AddonMetadata>> GetUpdates(const std::vector<velkor::domain::Addon>&,
                                                const velkor::provider::ProgressFunc&) override {
    return std::vector<AddonMetadata>{};
  }
  std::string Name() const override { return name_; }
  Result<std::vector<AddonMetadata>> Search(const std::string&, velkor::domain::ProviderInfo) override {
    return std::vector<AddonMetadata>{};
  }

 private:
  std::string name_;
  std::vector<AddonMetadata> entries_;
};

std::vector<AddonMetadata> esouiEntries() {
  std::vector<AddonMetadata> out;
  std::ifstream in(std::filesystem::path(VELKOR_FIXTURES_DIR) / "esoui-catalog" / "filelist.json");
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    // That value is not an array, so the loop is skipped and the generated entries are used.
    auto list = nlohmann::json::parse(ss.str(), nullptr, false);
    if (list.is_array()) {
      for (const auto& e : list) {
        AddonMetadata m;
        // A missing key yields the default given here, but a key of another JSON type makes
        // value() throw.
        m.ID = e.value("UID", "");
        m.Name = e.value("UIName", "");
        m.Author = e.value("UIAuthorName", "");
        m.Version = e.value("UIVersion", "");
        m.Category = e.value("UICATID", "");
        m.URL = e.value("UIFileInfoURL", "");
        // The default also selects the type that is read, so int64_t{0} keeps a large timestamp
        // from being narrowed to int.
        m.LastUpdated = e.value("UIDate", int64_t{0});
        m.ProviderName = "esoui";
        out.push_back(std::move(m));
      }
    }
  }
  // Reached for an absent file, malformed text, a value that is not an array and an empty array
  // alike.
  if (out.empty()) {  // no fixtures: generated entries of the same size
    for (int i = 0; i < 5000; ++i) {
      AddonMetadata m;
      m.ID = std::to_string(10000 + i);
      // Every seventh name, from 0 to 4998, ends in "Map Pins". That gives 715 of the 5,000
      // entries the word "Map", so the "map" query has matches here too.
      m.Name = "Generated Addon " + std::to_string(i) + (i % 7 == 0 ? " Map Pins" : " Helper");
      m.Author = "Author" + std::to_string(i % 300);
      m.Version = "1." + std::to_string(i % 10);
      m.ProviderName = "esoui";
      out.push_back(std::move(m));
    }
  }
  return out;
}

// The eight words repeat in turn over 200 entries, so each occurs in 25 names: "Dress" at 0, 8, 16
// and so on up to 192.
std::vector<AddonMetadata> registryEntries() {
  std::vector<AddonMetadata> out;
  const char* words[] = {"Dress", "Map", "Bag", "Quest", "Combat", "Craft", "Lib", "Guild"};
  for (int i = 0; i < 200; ++i) {
    AddonMetadata m;
    m.ID = "velkor:addon-" + std::to_string(i);
    m.Name = std::string("Velkor ") + words[i % 8] + " Tool " + std::to_string(i);
    m.Author = "Velkor Team";
    m.Version = "2.0." + std::to_string(i);
    m.Dependencies = std::vector<std::string>{};
    m.ProviderName = "velkor";
    out.push_back(std::move(m));
  }
  return out;
}

std::shared_ptr<velkor::catalog::CatalogCache> makeCache() {
  auto esoui = std::make_shared<ListProvider>("esoui", esouiEntries());
  // This local does not hide the namespace of the same name in the lines below, because a name
  // before "::" is looked up among namespaces and types only.
  auto velkor = std::make_shared<ListProvider>("velkor", registryEntries());
  std::shared_ptr<velkor::provider::AddonProvider> joined = velkor::composite::New({esoui, velkor});
  auto cache = std::shared_ptr<velkor::catalog::CatalogCache>(velkor::catalog::New(joined, std::chrono::hours(1)));
  (void)cache->GetCatalog({});  // fill once; the benchmark measures searches only
  return cache;
}

// The registered cases share this body and differ in the query and the provider ID they pass.
void BM_CatalogSearch(benchmark::State& state, std::string query, std::string providerID) {
  // Built on the first call and kept for the later cases, so loading and merging the lists happens
  // once and outside the timed loop.
  static auto cache = makeCache();
  size_t hits = 0;
  for (auto _ : state) {
    auto r = cache->Search(query, {providerID, ""});
    // The query is the same in each iteration, so the last count stands for the run. A failed
    // search is recorded as zero hits and does not stop the benchmark.
    hits = r ? r->size() : 0;
    // Keeps the compiler from discarding a search whose result is otherwise barely used.
    benchmark::DoNotOptimize(r);
  }
  // Asked for after the loop, so fetching the whole list for its size adds nothing to the measured
  // time.
  auto all = cache->GetCatalog({});
  state.counters["entries"] = static_cast<double>(all ? all->size() : 0);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_CatalogSearch, one_word, std::string("map"), std::string(""))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, two_words, std::string("harvest map"), std::string(""))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, common_letter, std::string("a"), std::string(""))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CatalogSearch, no_match, std::string("zzzzqq"), std::string(""))->Unit(benchmark::kMicrosecond);
// The one case with a provider ID, "velkor", which is the ProviderName of the 200 registry
// entries; the other cases pass an empty ID.
BENCHMARK_CAPTURE(BM_CatalogSearch, registry_only, std::string("dress"), std::string("velkor"))
    ->Unit(benchmark::kMicrosecond);
// Covers letters outside ASCII, which take more than one byte each in UTF-8.
BENCHMARK_CAPTURE(BM_CatalogSearch, unicode_query, std::string("Ärger Über"), std::string(""))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
