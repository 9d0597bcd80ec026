// CreateBackup of a SavedVariables folder of about 200 MB of Lua text, next to
// `zip -r -q` at the same compression level (6) on the same folder. The folder
// is generated once per run from the real SavedVariables files of the shared
// fixtures: each generated file repeats a real file's tables with the
// variable renamed and every digit redrawn, so the text keeps the game's
// shapes and compresses like real data (a synthetic table in the same shape
// stands in when the fixtures are absent). Sizes follow a real folder: a few
// very large gathering/trading databases, a few dozen megabyte-sized files and
// hundreds of small ones.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "backup/archive.h"
#include "backup/backup.h"
#include "base/fs.h"
#include "support/fake_config_storer.h"

namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> templates() {
  std::vector<std::string> out;
  stdfs::path root = stdfs::path(VELKOR_FIXTURES_DIR) / "savedvariables";
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".lua") {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str().size() > 200) out.push_back(ss.str());
    }
  }
  if (out.empty()) {
    std::string t = "Synthetic_SavedVariables =\n{\n    [\"Default\"] = \n    {\n        [\"@player\"] = \n        {\n";
    for (int i = 0; i < 200; ++i) t += fmt::format("            [\"key_{}\"] = {},\n", i, i * 37);
    out.push_back(t + "        },\n    },\n}\n");
  }
  return out;
}

struct Folder {
  stdfs::path root;
  stdfs::path sv;
  uint64_t bytes = 0;
  size_t files = 0;
};

const Folder& folder() {
  static Folder f = [] {
    Folder f;
    f.root = *velkor::fs::makeTempDir(stdfs::temp_directory_path(), "velkor-backup-bench-");
    f.sv = f.root / "live" / "SavedVariables";
    stdfs::create_directories(f.sv);
    auto tpl = templates();
    std::mt19937 rng(42);
    std::vector<size_t> sizes;
    for (int i = 0; i < 3; ++i) sizes.push_back(25u << 20);   // gathering / trade databases
    for (int i = 0; i < 35; ++i) sizes.push_back(2u << 20);   // medium addons
    for (int i = 0; i < 400; ++i) sizes.push_back(static_cast<size_t>(10 + (i % 9) * 10) << 10);
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string text;
      text.reserve(sizes[i] + 4096);
      while (text.size() < sizes[i]) {
        std::string t = tpl[rng() % tpl.size()];
        for (char& c : t) {
          if (c >= '0' && c <= '9') c = static_cast<char>('0' + rng() % 10);
        }
        size_t eq = t.find(" =");
        if (eq != std::string::npos) t = fmt::format("Addon{}_{}", i, text.size()) + t.substr(eq);
        text += t;
      }
      std::ofstream out(f.sv / fmt::format("Addon{:03}.lua", i), std::ios::binary);
      out << text;
      f.bytes += text.size();
      ++f.files;
    }
    return f;
  }();
  return f;
}

velkor::testing::FakeConfigStorer storeFor(const Folder& f) {
  velkor::store::Config cfg;
  cfg.Contexts["Main"] = velkor::store::Context{"Main", (f.root / "live" / "AddOns").string(), ""};
  cfg.BackupPath = (f.root / "backups").string();
  return velkor::testing::FakeConfigStorer(cfg, "Main");
}

void BM_CreateBackup(benchmark::State& state) {
  const Folder& f = folder();
  auto store = storeFor(f);
  velkor::backup::Manager mgr(store);
  stdfs::path out = f.root / "backups" / "Main" / "bench.zip";
  for (auto _ : state) {
    auto r = mgr.CreateBackup("bench");
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  state.counters["input_MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(stdfs::file_size(out)) / 1e6;
  state.counters["files"] = static_cast<double>(f.files);
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}

// The same archive built on one thread: what the chunked workers gain.
void BM_ZipFolderOneThread(benchmark::State& state) {
  const Folder& f = folder();
  velkor::backup::ArchiveOptions opts;
  opts.threads = 1;
  size_t size = 0;
  for (auto _ : state) {
    auto r = velkor::backup::zipFolder(f.sv, opts);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    size = r->size();
  }
  state.counters["archive_MB"] = static_cast<double>(size) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}

void BM_ZipCommand(benchmark::State& state) {
  const Folder& f = folder();
  stdfs::path out = f.root / "zip-cmd.zip";
  std::string cmd = fmt::format("cd '{}' && zip -r -q -6 '{}' .", f.sv.string(), out.string());
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove(out);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("zip failed (is zip installed?)");
      return;
    }
  }
  state.counters["archive_MB"] = static_cast<double>(stdfs::file_size(out)) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
}

BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipFolderOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Removes the generated folder after the run.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    stdfs::remove_all(folder().root, ec);
  }
} cleanup;

}  // namespace
