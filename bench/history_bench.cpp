// What the change history costs an update: a 30 MB addon of 3,000 files is
// updated over its previous version by the store's installation alone, and
// with the history entry recorded first (hard-linked snapshot of the old
// folders, entry written, marked complete, pruning check), as the addon
// manager does; BM_RecordOnly is the recording alone. Goal: recording adds
// at most 10 % to the update's time. (The plain update also pays for freeing
// the old copy's blocks at once; with a history they stay until pruned.)
// Undoing the recorded update is measured against a fresh installation of
// the same archive (goal: no slower).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zip.h>

#include "base/json.h"
#include "history/history.h"
#include "manager/recording.h"
#include "store/store.h"

namespace {

namespace stdfs = std::filesystem;
using namespace velkor;

constexpr int kFiles = 3000;
constexpr size_t kFileBytes = 10 * 1000;  // 3,000 x 10 kB = 30 MB

bool writeZip(const stdfs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  for (const auto& [name, data] : files) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (src == nullptr || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

struct Setup {
  stdfs::path dir;
  stdfs::path v1, v2;
  Setup() {
    dir = stdfs::temp_directory_path() / ("velkor-history-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    std::mt19937 rng(7);
    for (int v : {1, 2}) {
      std::vector<std::pair<std::string, std::string>> files;
      files.push_back({"Big/Big.txt", "## Title: Big\n## Version: " + std::to_string(v) + "\n"});
      for (int i = 0; i < kFiles; ++i) {
        std::string data(kFileBytes, ' ');
        if (i % 2 == 0) {
          for (auto& c : data) c = static_cast<char>(rng());  // textures: incompressible
        } else {
          for (size_t k = 0; k < data.size(); ++k) data[k] = "local x = v\n"[k % 12];
          data += std::to_string(v);
        }
        files.push_back({"Big/" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".lua", std::move(data)});
      }
      stdfs::path p = dir / ("v" + std::to_string(v) + ".zip");
      writeZip(p, files);
      (v == 1 ? v1 : v2) = p;
    }
  }
  ~Setup() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

const Setup& setup() {
  static Setup s;
  return s;
}

domain::AddonMetadata meta(int v) {
  domain::AddonMetadata m;
  m.ID = "9000";
  m.Name = "Big";
  m.Version = std::to_string(v);
  return m;
}

struct Trial {
  stdfs::path root;
  std::shared_ptr<store::LocalStore> store;
  std::shared_ptr<history::Journal> journal;
  explicit Trial(bool installed) {
    root = setup().dir / "trial";
    stdfs::remove_all(root);
    stdfs::create_directories(root / "live/AddOns");
    json::Json cfg = {{"default_context", "Live"},
                      {"contexts", {{"Live", {{"name", "Live"}, {"addon_path", (root / "live/AddOns").string()},
                                               {"saved_variables_path", ""}}}}}};
    std::ofstream(root / "config.json") << cfg.dump();
    store = std::make_shared<store::LocalStore>(root, root / "config.json", (root / "live/AddOns").string(), "Live");
    journal = std::make_shared<history::Journal>(store, root / "history");
    if (installed) (void)store->InstallFile(meta(1), setup().v1);
    ::sync();
  }
  // What the addon manager records before an update: the plan (the
  // archive's folders, the installed ones) and the entry.
  Result<history::Recording> record() {
    manager::InstallPlan plan = manager::planInstall(*store, "9000", meta(2), setup().v2);
    return journal->Begin(plan.operation, {"9000"}, {plan.change}, plan.targets);
  }
  bool recordedUpdate() {
    auto rec = record();
    if (!rec) return false;
    bool ok = store->InstallFile(meta(2), setup().v2).has_value();
    rec->Complete();
    return ok;
  }
};

void BM_Update(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Trial t(true);
    state.ResumeTiming();
    if (!t.store->InstallFile(meta(2), setup().v2)) state.SkipWithError("update failed");
  }
}

void BM_UpdateRecorded(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Trial t(true);
    state.ResumeTiming();
    if (!t.recordedUpdate()) state.SkipWithError("update failed");
  }
}

// The recording alone (snapshot, entry, completion), without the update.
void BM_RecordOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Trial t(true);
    state.ResumeTiming();
    auto rec = t.record();
    if (!rec) state.SkipWithError("recording failed");
    rec->Complete();
  }
}

void BM_Install(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Trial t(false);
    state.ResumeTiming();
    if (!t.store->InstallFile(meta(1), setup().v1)) state.SkipWithError("install failed");
  }
}

void BM_UndoUpdate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Trial t(true);
    if (!t.recordedUpdate()) state.SkipWithError("update failed");
    auto newest = t.journal->Newest();
    ::sync();
    state.ResumeTiming();
    if (!newest || !t.journal->Undo(newest->ID, history::UndoMode::RefuseLater)) state.SkipWithError("undo failed");
  }
}

BENCHMARK(BM_Update)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_UpdateRecorded)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_UndoUpdate)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
