/*
 * Works out what restoring a zip archive would do to a folder by reducing both sides to maps keyed
 * by relative path and comparing them. The archive's map holds the size and CRC-32 it records, the
 * folder's map only sizes, and a local file is read for its CRC only when path and size already
 * agree. Matched paths leave the folder's map as they are sorted into lists, so the rest is what
 * the restore removes. The result turns into JSON with an addon name derived from each path.
 */
#include "backup/preview.h"

#include <zlib.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "backup/zip_entries.h"
#include "platform/files.h"
#include "platform/io.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

std::string RestoreAddonName(std::string_view relPath) {
  std::string_view first = relPath.substr(0, relPath.find('/'));
  // A first element of just ".lua" is left alone, so stripping never leaves an empty name.
  // "Azurah.LUA" has ten characters, its last four match and "Azurah" remains; "Azurah.lua.bak"
  // ends in ".bak" and stays whole.
  if (first.size() > 4) {
    std::string_view ext = first.substr(first.size() - 4);
    bool lua = ext[0] == '.' && (ext[1] | 0x20) == 'l' && (ext[2] | 0x20) == 'u' && (ext[3] | 0x20) == 'a';
    if (lua) first.remove_suffix(4);
  }
  return std::string(first);
}

bool SameRestoreAddon(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void to_json(nlohmann::ordered_json& j, const RestoreFile& v) {
  j = nlohmann::ordered_json{{"path", v.Path}, {"addon", RestoreAddonName(v.Path)}, {"size", v.Size}};
}

void to_json(nlohmann::ordered_json& j, const RestoreChange& v) {
  j = nlohmann::ordered_json{
      {"path", v.Path}, {"addon", RestoreAddonName(v.Path)}, {"old_size", v.OldSize}, {"new_size", v.NewSize}};
}

void to_json(nlohmann::ordered_json& j, const RestorePreview& v) {
  j = nlohmann::ordered_json::object();
  // Each key gets an array before its loop, since a key created without a push would be written as
  // null.
  j["added"] = nlohmann::ordered_json::array();
  for (const auto& f : v.Added) j["added"].push_back(f);
  j["changed"] = nlohmann::ordered_json::array();
  for (const auto& c : v.Changed) j["changed"].push_back(c);
  j["removed"] = nlohmann::ordered_json::array();
  for (const auto& f : v.Removed) j["removed"].push_back(f);
  j["kept"] = nlohmann::ordered_json::array();
  for (const auto& f : v.Kept) j["kept"].push_back(f);
  j["unchanged"] = v.Unchanged;
}

namespace {

struct ArchiveFile {
  int64_t size = 0;
  uint32_t crc = 0;
};

// The CRC-32 of a file, read in pieces.
Result<uint32_t> fileCrc(const stdfs::path& path) {
  int fd = platform::openForReading(path, true);
  if (fd < 0) return fail(systemError("open " + path.string(), errno));
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read's error is saved first.
      int err = errno;
      ::close(fd);
      return fail(systemError("read " + path.string(), err));
    }
    if (n == 0) break;
    crc = crc32_z(crc, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return static_cast<uint32_t>(crc);
}

// The files the archive would write, by relative path; later entries of the
// same path win, as they do when extracting.
Result<std::map<std::string, ArchiveFile>> archiveFiles(const stdfs::path& archive) {
  auto za = openZipReader(archive);
  if (!za) return std::unexpected(za.error());
  std::map<std::string, ArchiveFile> files;
  // The handle is a bare pointer, so each way out from here has to call zip_discard, after any
  // error text has been taken from it.
  zip_int64_t n = zip_get_num_entries(*za, 0);
  if (n < 0) {
    Error e = zipError(*za);
    zip_discard(*za);
    return fail(e);
  }
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    auto e = readZipEntry(*za, i);
    if (!e) {
      zip_discard(*za);
      return std::unexpected(e.error());
    }
    if (!e->rel || e->isLink || e->isDir) continue;
    files[e->rel->generic_string()] = ArchiveFile{e->size, e->crc};
  }
  zip_discard(*za);
  return files;
}

}  // namespace

Result<RestorePreview> CompareArchiveWithFolder(const stdfs::path& archive, const stdfs::path& folder) {
  auto files = archiveFiles(archive);
  if (!files) return std::unexpected(files.error());

  RestorePreview p;
  std::error_code ec;
  // A linked SavedVariables folder is compared through its link, as the
  // restore replaces the link's target.
  const bool exists = stdfs::is_directory(folder, ec);
  std::map<std::string, int64_t> present;  // regular files and links now in the folder
  if (exists) {
    auto opts = stdfs::directory_options::none;
    for (auto it = stdfs::recursive_directory_iterator(folder, opts, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      // symlink_status looks at the link itself, so a link to a directory is recorded as one entry
      // of size 0 and not entered.
      auto st = it->symlink_status(ec);
      if (ec) break;
      if (stdfs::is_directory(st)) continue;
      std::string rel = it->path().lexically_relative(folder).generic_string();
      int64_t size = 0;
      if (stdfs::is_regular_file(st)) size = static_cast<int64_t>(it->file_size(ec));
      if (ec) break;
      present[rel] = size;
    }
    // A walk cut short must fail, or files it did not reach would show up as added.
    if (ec) return fail(systemError("read " + folder.string(), ec));
  }

  // Both maps iterate in path order, which keeps each list sorted without a sort.
  for (const auto& [path, af] : *files) {
    auto it = present.find(path);
    if (it == present.end()) {
      p.Added.push_back({path, af.size});
      continue;
    }
    const stdfs::path local = folder / stdfs::path(path);
    bool same = false;
    // Size is the cheap test: 120 bytes against 130 is a change without reading the file. A local
    // link never counts as the same, even when its recorded size of 0 matches.
    if (stdfs::is_regular_file(stdfs::symlink_status(local, ec)) && it->second == af.size) {
      auto crc = fileCrc(local);
      if (!crc) return std::unexpected(crc.error());
      same = *crc == af.crc;
    }
    if (same) {
      ++p.Unchanged;
      p.Kept.push_back({path, af.size});
    } else {
      p.Changed.push_back({path, it->second, af.size});
    }
    // Erased last, since the Changed entry still reads the old size through the iterator.
    present.erase(it);
  }
  for (const auto& [path, size] : present) p.Removed.push_back({path, size});
  return p;
}

}  // namespace velkor::backup
