// Extraction of a 20 MB addon archive (28 MB unpacked) by the store's Install, against
// `unzip -q` of the same archive into an empty folder (a whole process, as a
// user would run it). The archive is shaped like a large real addon: Lua and
// XML sources (compressible text), textures and sounds (incompressible), in
// nested folders. Goal: Install within 1.1 times unzip.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zip.h>

#include "store/store.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

struct Archive {
  stdfs::path dir;
  stdfs::path file;
  std::string bytes;
  ~Archive() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

// Writes the files (name, bytes) as a deflated zip archive at `path`.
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
  return zip_close(za) == 0;  // the buffers must live until here
}

const Archive& archive() {
  static Archive a = [] {
    Archive out;
    out.dir = stdfs::temp_directory_path() / ("velkor-install-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(out.dir);
    std::mt19937 rng(42);
    std::vector<std::pair<std::string, std::string>> entries;
    entries.push_back({"BigAddon/BigAddon.txt", "## Title: Big Addon\n## Version: 1.0\n## APIVersion: 101044\n"});
    size_t total = 0;
    // About 8 MB of source text in 400 files (deflated to about 2 MB) ...
    const std::string line = "local function Update(self, value) self.count = (self.count or 0) + value end\n";
    for (int i = 0; total < 8u << 20; ++i) {
      std::string text;
      while (text.size() < 20000) text += line + "-- " + std::to_string(rng()) + "\n";
      total += text.size();
      entries.push_back({"BigAddon/modules/m" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".lua", text});
    }
    // ... and 20 MB of textures that do not compress: a 20 MB archive.
    for (int i = 0; i < 100; ++i) {
      std::string data(200 << 10, '\0');
      for (auto& c : data) c = static_cast<char>(rng());
      entries.push_back({"BigAddon/textures/t" + std::to_string(i) + ".dds", data});
    }
    out.file = out.dir / "BigAddon.zip";
    if (writeZip(out.file, entries)) {
      std::ifstream in(out.file, std::ios::binary);
      out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return a;
}

void BM_StoreInstall(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.empty()) {
    state.SkipWithError("could not build the archive");
    return;
  }
  const stdfs::path root = a.dir / "store";
  velkor::domain::AddonMetadata meta;
  meta.ID = "1";
  meta.Name = "Big Addon";
  meta.Version = "1.0";
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(root);
    stdfs::create_directories(root / "AddOns");
    velkor::store::LocalStore store(root, root / "config.json", (root / "AddOns").string(), "Live");
    state.ResumeTiming();
    auto r = store.Install(meta, a.bytes);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  state.counters["archive_MB"] = static_cast<double>(a.bytes.size()) / (1 << 20);
}
BENCHMARK(BM_StoreInstall)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_UnzipQuiet(benchmark::State& state) {
  const Archive& a = archive();
  const stdfs::path dest = a.dir / "unzip";
  std::string file = a.file.string();
  std::string destText = dest.string();
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(dest);
    stdfs::create_directories(dest);
    state.ResumeTiming();
    std::vector<char*> argv = {const_cast<char*>("unzip"), const_cast<char*>("-q"), file.data(),
                               const_cast<char*>("-d"), destText.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("unzip is not installed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("unzip failed");
      return;
    }
  }
}
BENCHMARK(BM_UnzipQuiet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
