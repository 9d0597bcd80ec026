// Lists a large real-shaped AddOns folder: the DDDGood tree of the shared
// fixtures repeated five times (about 330 top-level folders, 30,000 files).
// The folder is kept in VELKOR_BENCH_ADDONS when that is set (so the same
// folder can be walked with `find` for comparison), else in a temp folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "store/store.h"

namespace {

namespace stdfs = std::filesystem;

struct Tree {
  stdfs::path root;  // holds AddOns/
  bool owned = false;
  ~Tree() {
    std::error_code ec;
    if (owned) stdfs::remove_all(root, ec);
  }
};

const Tree* tree() {
  static std::unique_ptr<Tree> t = []() -> std::unique_ptr<Tree> {
    const char* env = std::getenv("VELKOR_FIXTURES_DIR");
    const stdfs::path fixtures = stdfs::path(env != nullptr && *env != '\0' ? env : VELKOR_FIXTURES_DIR);
    const stdfs::path src = fixtures / "addons" / "DDDGood-eso-addons-2023";
    const stdfs::path tool = fixtures.parent_path() / "tools" / "make-addons-tree";
    if (!stdfs::exists(src / "TREE.tsv") || !stdfs::exists(tool)) return nullptr;
    auto out = std::make_unique<Tree>();
    if (const char* keep = std::getenv("VELKOR_BENCH_ADDONS"); keep != nullptr && *keep != '\0') {
      out->root = keep;
    } else {
      out->root = stdfs::temp_directory_path() / ("velkor-store-bench-" + std::to_string(::getpid()));
      out->owned = true;
    }
    if (!stdfs::exists(out->root / "AddOns")) {
      std::string cmd = "'" + tool.string() + "' '" + src.string() + "' '" + out->root.string() + "' --copies 5 >/dev/null";
      if (std::system(cmd.c_str()) != 0) return nullptr;
    }
    return out;
  }();
  return t.get();
}

// The listing My Addons and "velkor-cli list" show: the same walk also finds
// the addons inside addon folders, whose manifests are read too.
template <bool kWithNested>
void listing(benchmark::State& state) {
  const Tree* t = tree();
  if (t == nullptr) {
    state.SkipWithError("fixtures or make-addons-tree not present");
    return;
  }
  velkor::store::LocalStore store(t->root, t->root / "config.json", (t->root / "AddOns").string(), "Live");
  size_t addons = 0;
  for (auto _ : state) {
    auto listed = kWithNested ? store.ListInstalledWithNested() : store.ListInstalled();
    if (!listed) {
      state.SkipWithError(listed.error().message().c_str());
      return;
    }
    addons = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["addons"] = static_cast<double>(addons);
}
void BM_ListInstalled(benchmark::State& state) { listing<false>(state); }
void BM_ListInstalledWithNested(benchmark::State& state) { listing<true>(state); }
BENCHMARK(BM_ListInstalled)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListInstalledWithNested)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
