/*
 * Makes zip archives in memory with libzip, alters size fields in finished archives, and turns a
 * folder tree into a sorted list of lines. makeZip only converts its pairs and hands them to
 * buildZip, whose bytes withDeclaredSize can then patch directly, without libzip. Problems are
 * reported as test failures, not as return values, so these functions must run inside a test.
 */
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zip.h>


#include <algorithm>
#include <cstring>

#include "support/test_support.h"

namespace velkor::testing {

// libzip reads the entries' data from the caller's memory, and only when zip_close writes the
// archive, so `entries` must stay unchanged until then.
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
  // zip_close drops the archive's reference to src. This second one keeps the buffer alive for
  // reading the result, and the zip_source_free at the end gives it back.
  zip_source_keep(src);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* data = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free.
      if (idx < 0) zip_source_free(data);
      if (idx >= 0 && e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    EXPECT_GE(idx, 0) << "cannot add " << e.name << ": " << zip_strerror(z);
    // A fixed time: the same entries always give the same bytes (and digest).
    if (idx >= 0) zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), 1700000000, 0);
    if (idx >= 0 && e.unixMode != 0) {
      // The Unix mode lives in the upper 16 bits of the external attributes: a symbolic link of
      // mode 0120777 (0xA1FF) is stored as 0xA1FF0000.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
  }
  std::string out;
  // Closing is what writes the archive into src, so nothing can be read from it earlier.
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

namespace {
// Little-endian, as all zip fields: the bytes 2C 01 give 300. The casts to uint8_t stop a char
// above 7F from being sign-extended.
uint32_t get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
}  // namespace

std::string withDeclaredSize(std::string zip, const std::string& name, uint32_t size) {
  int patched = 0;
  // 46 bytes is the fixed part of a central header and 30 that of a local one, so this bound keeps
  // the fixed fields of both inside the text.
  for (size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0) {
      size_t len = get16(zip, at + 26);
      if (at + 30 + len <= zip.size() && zip.compare(at + 30, len, name) == 0 && len == name.size()) {
        put32(zip, at + 22, size);
        ++patched;
      }
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0) {
      size_t len = get16(zip, at + 28);
      if (at + 46 + len <= zip.size() && zip.compare(at + 46, len, name) == 0 && len == name.size()) {
        put32(zip, at + 24, size);
        ++patched;
      }
    }
  }
  // One local and one central header make 2. A missing name gives 0, and a name stored twice gives
  // 4.
  EXPECT_EQ(patched, 2) << "entry " << name << " not found in both headers";
  return zip;
}


std::vector<std::string> snapshotTree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    auto rel = std::filesystem::relative(it->path(), root).string();
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be listed as a folder. Only the link's place is recorded, not its target.
    if (it->is_symlink()) {
      out.push_back("L " + rel);
    } else if (it->is_directory()) {
      out.push_back("D " + rel);
    } else {
      out.push_back("F " + rel + " = " + readFile(it->path()));
    }
  }
  // Directory iteration has no fixed order, so two snapshots are comparable only after sorting.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velkor::testing
