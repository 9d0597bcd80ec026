// Builds zip archives in memory for the installation tests, including
// hostile ones (escaping names, symbolic links).
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velkor::testing {

struct ZipEntry {
  std::string name;
  std::string data;     // ignored for folders (names ending in "/")
  uint32_t unixMode = 0;  // full st_mode (type and permission bits); 0 = leave libzip's default
  bool store = false;     // no compression
};

inline std::string buildZip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  auto path = dir / "a.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx >= 0 && e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    EXPECT_GE(idx, 0) << "cannot add " << e.name << ": " << zip_strerror(z);
    if (idx >= 0 && e.unixMode != 0) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
  }
  EXPECT_EQ(zip_close(z), 0);
  return readFile(path);
}

// Every file and folder below `root` with the content of each file, for
// "nothing changed" comparisons.
inline std::vector<std::string> snapshotTree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    auto rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out.push_back("L " + rel);
    } else if (it->is_directory()) {
      out.push_back("D " + rel);
    } else {
      out.push_back("F " + rel + " = " + readFile(it->path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velkor::testing
