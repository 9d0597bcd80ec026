// Helpers shared by the backup tests: a SavedVariables tree in the game's
// shapes, archive inspection through libzip, and a configured fake store.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fake_config_storer.h"
#include "support/host.h"
#include "support/test_support.h"

namespace velkor::backup::testsupport {

namespace stdfs = std::filesystem;

inline std::string luaTable(const std::string& var, const std::string& account, int n) {
  std::string s = var + " =\n{\n    [\"Default\"] = \n    {\n        [\"" + account +
                  "\"] = \n        {\n            [\"$AccountWide\"] = \n            {\n";
  for (int i = 0; i < n; ++i) {
    s += "                [\"setting_" + std::to_string(i) + "\"] = " + (i % 3 == 0 ? "true" : std::to_string(i * 7)) +
         ",\n";
  }
  s += "                [\"version\"] = 1,\n            },\n        },\n    },\n}\n";
  return s;
}

// A small SavedVariables folder: files at the top, a sub-folder, names that
// sort differently by bytes than by letters.
inline std::map<std::string, std::string> writeSavedVariables(const stdfs::path& sv) {
  std::map<std::string, std::string> files = {
      {"Azurah.lua", luaTable("Azurah_SavedVariables", "@player", 40)},
      {"Ravalox'QuestTracker.lua", luaTable("RQT_Vars", "@player", 5)},
      {"ZO_Pregame.lua", luaTable("ZO_Pregame_SavedVariables", "@player", 3)},
      {"a.lua", luaTable("A_Vars", "@player", 1)},
      {"a/nested.lua", luaTable("Nested_Vars", "@other", 12)},
      {"empty.lua", ""},
  };
  for (const auto& [rel, content] : files) velkor::testing::writeFile(sv / rel, content);
  return files;
}

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint8_t opsys = 0;
  uint32_t mode = 0;
  time_t mtime = 0;
  std::string data;
};

inline std::vector<ZipEntry> readZip(const std::string& bytes) {
  std::vector<ZipEntry> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (za == nullptr) {
    ADD_FAILURE() << "not a zip archive: " << zip_error_strerror(&err);
    if (src) zip_source_free(src);
    zip_error_fini(&err);
    return out;
  }
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &e.opsys, &attr);
    e.mode = attr >> 16;
    if (zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0)) {
      char buf[8192];
      zip_int64_t r;
      while ((r = zip_fread(f, buf, sizeof buf)) > 0) e.data.append(buf, static_cast<size_t>(r));
      if (r < 0) ADD_FAILURE() << "entry " << e.name << ": " << zip_file_strerror(f);
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  zip_error_fini(&err);
  return out;
}

// Writes a zip archive of the given entries (name → data; a name ending in
// "/" is a folder; `symlinks` get the link mode) with libzip.
inline void writeZip(const stdfs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::vector<std::string>& symlinks = {}) {
  stdfs::create_directories(path.parent_path());
  int err = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    zip_int64_t idx;
    if (!name.empty() && name.back() == '/') {
      idx = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
      idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(idx, 0) << name << ": " << zip_strerror(za);
    bool link = std::find(symlinks.begin(), symlinks.end(), name) != symlinks.end();
    uint32_t mode = link ? (0120000 | 0777) : (name.back() == '/' ? (0040000 | 0755) : (0100000 | 0644));  // Unix file types
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Every regular file below `dir` with its contents.
inline std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string rel = stdfs::relative(e.path(), dir).generic_string();
    out[rel + (e.is_directory() ? "/" : "")] = e.is_regular_file() ? velkor::testing::readFile(e.path()) : "";
  }
  return out;
}

// Names in `dir` (one level).
inline std::vector<std::string> listNames(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fake store whose context "Main" has its AddOns folder under `root`
// (SavedVariables beside it) and local backups under root/backups.
inline velkor::testing::FakeConfigStorer makeStore(const stdfs::path& root, const std::string& active = "Main") {
  store::Config cfg;
  cfg.Contexts["Main"] = store::Context{"Main", (root / "live" / "AddOns").string(), ""};
  cfg.BackupPath = (root / "backups").string();
  return velkor::testing::FakeConfigStorer(cfg, active);
}

}  // namespace velkor::backup::testsupport
