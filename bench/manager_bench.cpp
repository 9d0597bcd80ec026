// Matching of unmanaged folders, the missing-dependency search and the load
// impact estimate, over real players' AddOns trees (rebuilt with
// make-addons-tree, about 300 top-level folders) and the 5,000-entry fixture
// catalogue served by the fake ESOUI site (already cached, as in the program).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "base/unicode.h"
#include "manager/fuzzy.h"
#include "manager/manager.h"
#include "provider/esoui/client.h"
#include "provider/esoui/esoui.h"
#include "store/store.h"
#include "support/fake_esoui.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace {

namespace stdfs = std::filesystem;
using namespace velkor;

// Runs the manager's operations over one shared tree of addon folders, built on the first call to
// world() and used by every benchmark here. If a step of the build fails, ok stays false and each
// benchmark skips itself with an error. The tree starts without velkor.json files, and the
// auto-link benchmark, which creates them, clears them again so that the others still find
// unmanaged folders. The analysis benchmark also compares its last result with
// referenceCandidates, so a faster scoring that changes the candidates shows up as an error.
struct World {
  velkor::testing::TempHome home;
  velkor::testing::FakeEsoui esoui;
  std::unique_ptr<velkor::testing::EsouiEnv> env;
  stdfs::path root;
  std::shared_ptr<store::LocalStore> store;
  std::unique_ptr<manager::AddonManager> manager;
  bool ok = false;
};

World* world() {
  // The static runs the build once. A failed build is kept as well and not tried again.
  static World* w = [] {
    auto* w = new World();
    stdfs::path fixtures(VELKOR_FIXTURES_DIR);
    // An empty variable counts as unset. The tool is looked for beside the fixtures folder:
    // /x/fixtures gives /x/tools/make-addons-tree. The value must not end in a slash, since
    // parent_path() would then strip only the slash.
    if (const char* e = std::getenv("VELKOR_FIXTURES_DIR"); e != nullptr && *e != '\0') fixtures = e;
    auto tool = fixtures.parent_path() / "tools" / "make-addons-tree";
    if (!w->esoui.loadFixtureCatalog() || !stdfs::exists(tool)) return w;
    w->env = std::make_unique<velkor::testing::EsouiEnv>(w->esoui);
    w->root = w->home.path() / "game";
    // The two large trees twice over: about 300 top-level folders.
    for (const char* tree : {"dannystewart-eso-2022", "DDDGood-eso-addons-2023"}) {
      auto dest = w->home.path() / tree;
      std::string cmd = "'" + tool.string() + "' '" + (fixtures / "addons" / tree).string() + "' '" +
                        dest.string() + "' --copies 2 >/dev/null";
      if (std::system(cmd.c_str()) != 0) return w;
      stdfs::create_directories(w->root / "AddOns");
      for (const auto& e : stdfs::directory_iterator(dest / "AddOns")) {
        // The prefix keeps an addon found in both trees from colliding: LibGPS becomes dann_LibGPS
        // and DDDG_LibGPS. The tree names must therefore differ in their first four characters.
        // Source and target both lie under the temporary home.
        auto target = w->root / "AddOns" / (std::string(tree).substr(0, 4) + "_" + e.path().filename().string());
        stdfs::rename(e.path(), target);
      }
    }
    // Metadata at any depth is removed, so that no folder starts out as managed.
    for (auto it = stdfs::recursive_directory_iterator(w->root); it != stdfs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == "velkor.json") stdfs::remove(it->path());
    }
    w->store = std::make_shared<store::LocalStore>(w->root, w->root / "config.json", (w->root / "AddOns").string(),
                                                   "Live");
    {
      auto cfg = w->store->GetConfig().value_or(store::Config{});
      cfg.Contexts["Live"] = store::Context{"Live", (w->root / "AddOns").string(), ""};
      cfg.DefaultContext = "Live";
      (void)w->store->SaveConfig(cfg);
    }
    std::shared_ptr<provider::AddonProvider> provider = esoui::NewESOUIProvider(esoui::NewClient());
    w->manager = manager::AddonManager::New(provider, w->store);
    // Warm the file-list cache once, as a running program has it.
    (void)esoui::NewClient()->GetFileList();
    // Set last, so that each early return above leaves it false.
    w->ok = true;
    return w;
  }();
  return w;
}

// Looks only at the direct children of the folder. The error code lets plain files and folders
// without metadata pass without an exception.
void removeMetadataFiles(const stdfs::path& addons) {
  for (const auto& e : stdfs::directory_iterator(addons)) {
    std::error_code ec;
    stdfs::remove(e.path() / "velkor.json", ec);
  }
}

// The plain reference: every ratio computed from the texts, per the rules.
std::vector<std::pair<std::string, double>> referenceCandidates(const std::string& title, const std::string& version,
                                                                const std::string& folder, const std::string& author,
                                                                const std::vector<esoui::APIAddon>& list) {
  auto queries = manager::cleanAndGenerateQueries(title, version);
  // A folder name with a space is still compared as it stands, but is not split at its capitals.
  bool useFolder = !folder.empty() && folder.find(' ') == std::string::npos;
  std::string split = useFolder ? manager::splitCamelCase(folder) : "";
  std::map<std::string, double> best;
  std::vector<std::string> order;
  for (const auto& e : list) {
    double r = manager::getFuzzyMatchRatio(title, e.UIName);
    if (queries.size() >= 2) r = std::max(r, manager::getFuzzyMatchRatio(queries[1], e.UIName));
    if (!folder.empty()) r = std::max(r, manager::getFuzzyMatchRatio(folder, e.UIName));
    if (useFolder) r = std::max(r, manager::getFuzzyMatchRatio(split, e.UIName));
    if (!author.empty() && !e.UIAuthorName.empty() &&
        manager::getFuzzyMatchRatio(unicode::toLower(author), unicode::toLower(e.UIAuthorName)) > 0.8) {
      // The bonus for a similar author comes before the threshold, so it can bring an entry in:
      // 0.45 becomes 0.60 and passes 0.5. The cap turns 0.95 into 1.0, not 1.10.
      r = std::min(r + 0.15, 1.0);
    }
    if (r > 0.5) {
      // An ID listed twice keeps its best ratio but the place of its first appearance. The
      // separate order list is needed because the map sorts by ID.
      auto [it, inserted] = best.try_emplace(e.UIID, r);
      if (inserted) order.push_back(e.UIID);
      else if (it->second < r) it->second = r;
    }
  }
  std::vector<std::pair<std::string, double>> out;
  for (const auto& id : order) out.emplace_back(id, best[id]);
  // A stable sort leaves equal ratios in catalogue order. The caller compares order and exact
  // doubles, so a different tie rule or order of arithmetic would count as a mismatch.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.second > b.second; });
  if (out.size() > 10) out.resize(10);
  return out;
}

void BM_AnalyzeUnmanaged(benchmark::State& state) {
  World* w = world();
  if (!w->ok) {
    state.SkipWithError("fixtures not present");
    return;
  }
  int threads = static_cast<int>(state.range(0));
  size_t tasks = 0;
  std::vector<manager::UnmanagedMatchTask> last;
  for (auto _ : state) {
    auto r = w->manager->AnalyzeUnmanaged(Context::background(), threads, 0, [](const std::string&) {});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    // The size must be read before the next line moves the result away.
    tasks = r->size();
    last = std::move(*r);
  }
  state.counters["folders"] = static_cast<double>(tasks);
  // The interned scoring must give exactly the plain computation's candidates.
  auto list = *esoui::NewClient()->GetFileList();
  size_t checked = 0, mismatches = 0;
  for (const auto& t : last) {
    // The reference scores every catalogue entry with up to four title ratios, so 40 folders
    // against 5,000 entries already mean up to 800,000 of them. This runs after the timed loop and
    // does not count in the result.
    if (checked++ >= 40) break;
    auto ref = referenceCandidates(t.Title, t.Version, t.FolderName, t.Author, *list);
    std::vector<std::pair<std::string, double>> got;
    // Without matches the list stays empty, which agrees only when the reference finds none
    // either.
    if (t.Matches) {
      for (const auto& m : *t.Matches) got.emplace_back(m.Addon.UIID, m.Ratio);
    }
    if (got != ref) ++mismatches;
  }
  state.counters["reference_mismatches"] = static_cast<double>(mismatches);
  if (mismatches != 0) state.SkipWithError("candidates differ from the reference computation");
}
// The argument is the thread count. Real time is measured because the main thread's CPU time would
// leave out work done on other threads.
BENCHMARK(BM_AnalyzeUnmanaged)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AutoLinkUnmanaged(benchmark::State& state) {
  World* w = world();
  if (!w->ok) {
    state.SkipWithError("fixtures not present");
    return;
  }
  int linked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Linked folders would no longer be unmanaged, so without this the second pass would have
    // little left to link. The pause keeps the deletions out of the measured time.
    removeMetadataFiles(w->root / "AddOns");
    state.ResumeTiming();
    auto r = w->manager->AutoLinkUnmanaged(Context::background(), static_cast<int>(state.range(0)), 0,
                                           [](const std::string&) {});
    linked = r.count;
  }
  // The last pass leaves its links behind, and the tree is shared with the other benchmarks.
  removeMetadataFiles(w->root / "AddOns");
  state.counters["linked"] = linked;
}
BENCHMARK(BM_AutoLinkUnmanaged)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SearchDependency(benchmark::State& state) {
  World* w = world();
  if (!w->ok) {
    state.SkipWithError("fixtures not present");
    return;
  }
  const char* names[] = {"LibAddonMenu-2.0", "LibCustomMenu", "LibGPS", "LibNotThere-3.0"};
  size_t i = 0;
  for (auto _ : state) {
    // The 4 must equal the length of names. The fifth pass starts again at the first name, so the
    // reported time is a mean over the mix.
    auto r = w->manager->SearchDependency(names[i++ % 4]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchDependency)->Unit(benchmark::kMillisecond);

void BM_AnalyzeLoadImpact(benchmark::State& state) {
  World* w = world();
  if (!w->ok) {
    state.SkipWithError("fixtures not present");
    return;
  }
  size_t n = 0;
  for (auto _ : state) {
    auto r = w->manager->AnalyzeLoadImpact();
    // A failed analysis gives 0, so it shows as an "addons" counter of 0 and does not stop the
    // run.
    n = r ? r->size() : 0;
  }
  state.counters["addons"] = static_cast<double>(n);
  // The library may call this function several times while it settles the iteration count, and the
  // du comparison should appear once.
  static bool printed = false;
  if (!printed) {
    printed = true;
    // bash is named because TIMEFORMAT belongs to it, while std::system uses the plain shell. The
    // output goes to stderr, apart from benchmark results on stdout.
    std::string cmd = "bash -c 'TIMEFORMAT=\"du -s: %R s\"; time du -s \"" + (w->root / "AddOns").string() +
                      "\" >/dev/null' 1>&2";
    (void)std::system(cmd.c_str());
  }
}
BENCHMARK(BM_AnalyzeLoadImpact)->Unit(benchmark::kMillisecond);

}  // namespace

