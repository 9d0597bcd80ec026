#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>

#include "support/test_support.h"

namespace velkor::testing {

std::string buildZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = src != nullptr ? zip_open_from_source(src, ZIP_TRUNCATE, &err) : nullptr;
  if (z == nullptr) {
    ADD_FAILURE() << "cannot create zip: " << zip_error_strerror(&err);
    if (src != nullptr) zip_source_free(src);
    zip_error_fini(&err);
    return {};
  }
  zip_source_keep(src);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(data);
      if (idx >= 0 && e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    EXPECT_GE(idx, 0) << "cannot add " << e.name << ": " << zip_strerror(z);
    // A fixed time: the same entries always give the same bytes (and digest).
    if (idx >= 0) zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), 1700000000, 0);
    if (idx >= 0 && e.unixMode != 0) {
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
  }
  std::string out;
  EXPECT_EQ(zip_close(z), 0);
  if (zip_source_open(src) == 0) {
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<size_t>(size));
      zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    }
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ZipEntry> list;
  for (const auto& [name, data] : entries) list.push_back({name, data});
  return buildZip(list);
}

std::vector<std::string> snapshotTree(const std::filesystem::path& root) {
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
