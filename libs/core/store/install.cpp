// Installing an addon archive into the active AddOns folder.
//
// The archive is checked as a whole before anything is written: an entry
// whose path would leave the AddOns folder, or that is a symbolic link,
// refuses the archive. The files are then extracted into a staging folder on
// the same file system (beside the AddOns folder) and only once every entry
// was written are they moved into place, overwriting files of the same name
// and deleting nothing. A damaged archive thus leaves the AddOns folder as
// it was.
#include <zip.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/fs.h"
#include "base/json.h"
#include "logger/logger.h"
#include "platform/dirwalk.h"
#include "store/store.h"

namespace velkor::store {

namespace stdfs = std::filesystem;

namespace {

constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixSymlink = 0120000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint8_t kMsDosReadOnly = 0x01;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

Result<ZipPtr> openArchive(std::string_view bytes) {
  // libzip takes zero bytes for a new, empty archive; as a download it is none.
  if (bytes.empty()) return fail("Not a zip archive", ErrorKind::Parse);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(msg, ErrorKind::Parse);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (z == nullptr) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return fail(msg, ErrorKind::Parse);
  }
  zip_error_fini(&err);
  return ZipPtr(z);
}

struct Entry {
  std::string name;
  stdfs::path rel;  // the normalised path inside the target folder
  bool isDir = false;
  stdfs::perms perms = stdfs::perms::none;
};

// The entry's path relative to the target folder, with "." and ".." resolved
// and "/" or "\" as separators; nothing when it would leave the folder or is
// absolute.
std::optional<stdfs::path> relativeInside(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  stdfs::path rel;
  for (auto p : parts) rel /= stdfs::path(std::string(p));
  return rel;
}

Result<std::vector<Entry>> checkEntries(zip_t* z) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<Entry> out;
  out.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) return fail(zip_strerror(z), ErrorKind::Parse);
    Entry e;
    e.name = raw;
    auto rel = relativeInside(e.name);
    if (!rel) return fail(errorf(ErrorKind::InvalidArgument, "illegal file path in archive: {}", e.name));
    e.rel = *rel;
    e.isDir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');

    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
    if (opsys == ZIP_OPSYS_UNIX) {
      uint32_t mode = attr >> 16;
      if ((mode & kUnixTypeMask) == kUnixSymlink) {
        return fail(errorf(ErrorKind::InvalidArgument, "symbolic link in archive: {}", e.name));
      }
      if ((mode & kUnixTypeMask) == kUnixDirectory) e.isDir = true;
      e.perms = static_cast<stdfs::perms>(mode & 0777);
    } else {
      bool readOnly = (attr & kMsDosReadOnly) != 0;
      e.perms = static_cast<stdfs::perms>(e.isDir ? 0777 : (readOnly ? 0444 : 0666));
    }
    // The target folder itself may appear as "./"; as a file it cannot be written.
    if (e.rel.empty() && !e.isDir) {
      return fail(errorf(ErrorKind::InvalidArgument, "illegal file path in archive: {}", e.name));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The process's file-creation mask. The entry's permission bits are those a
// file or folder is created with, so they pass through it like any other
// creation: an archive that says 0666 (every archive made on Windows) gives
// 0644 under the usual umask, not world-writable addon code.
stdfs::perms creationMask() {
#ifdef _WIN32
  return stdfs::perms::none;
#else
  // umask() can only be read by setting it, which would race with other
  // threads creating files; the kernel reports it here instead.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      return static_cast<stdfs::perms>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      break;
    }
  }
  return static_cast<stdfs::perms>(022);
#endif
}

Result<void> extractEntry(zip_t* z, zip_uint64_t index, const Entry& e, const stdfs::path& dest,
                          stdfs::perms mask) {
  std::error_code ec;
  if (e.isDir) {
    stdfs::create_directories(dest, ec);
    // Keep the folder usable for the rest of the extraction and the move.
    stdfs::permissions(dest, (e.perms | stdfs::perms::owner_all) & ~mask, ec);
    return {};
  }
  stdfs::create_directories(dest.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + dest.parent_path().string(), ec));
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return fail(systemError("open " + dest.string(), errno));
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return fail(fmt::format("open {}: {}", e.name, zip_strerror(z)), ErrorKind::Parse);
  char buf[65536];
  Result<void> result;
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      result = fail(fmt::format("read {}: {}", e.name, zip_file_strerror(f)), ErrorKind::Parse);
      break;
    }
    if (got == 0) break;
    out.write(buf, got);
    if (!out) {
      result = fail("write " + dest.string() + ": input/output error", ErrorKind::Io);
      break;
    }
  }
  zip_fclose(f);
  out.close();
  if (result && !out) result = fail("write " + dest.string() + ": input/output error", ErrorKind::Io);
  if (!result) return result;
  stdfs::permissions(dest, e.perms & ~mask, ec);
  return {};
}

// Removes the staging folder on every way out.
struct StagingDir {
  explicit StagingDir(stdfs::path p) : path(std::move(p)) {}
  StagingDir(StagingDir&& o) noexcept : path(std::exchange(o.path, {})) {}
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  StagingDir& operator=(StagingDir&&) = delete;
  stdfs::path path;
  ~StagingDir() {
    if (path.empty()) return;
    std::error_code ec;
    // Entry permissions may have made parts read-only.
    for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code pe;
      if (it->is_directory(pe)) stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, pe);
    }
    stdfs::remove_all(path, ec);
  }
};

Result<StagingDir> makeStaging(const stdfs::path& target) {
  // Beside the AddOns folder when that is on the same file system (so the
  // final moves are renames and a listing never sees the staging folder);
  // inside it otherwise.
  stdfs::path parent = target.parent_path();
  stdfs::path where = !parent.empty() && platform::sameFileSystem(parent, target) ? parent : target;
  auto dir = fs::makeTempDir(where, ".velkor-install-");
  if (!dir && where != target) dir = fs::makeTempDir(target, ".velkor-install-");
  if (!dir) return fail(dir.error());
  return StagingDir(*dir);
}

bool isDirectoryFollowing(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

// Before moving anything: a staged folder must not meet a file of the same
// name, and a staged file must not meet a folder.
Result<void> checkMerge(const stdfs::path& src, const stdfs::path& dst) {
  std::error_code ec;
  for (const auto& child : stdfs::directory_iterator(src, ec)) {
    stdfs::path to = dst / child.path().filename();
    std::error_code se;
    auto st = stdfs::symlink_status(to, se);
    if (!stdfs::exists(st)) continue;
    bool srcDir = child.is_directory(se);
    bool dstDir = isDirectoryFollowing(to);
    if (srcDir && !dstDir) return fail(systemError("mkdir " + to.string(), std::make_error_code(std::errc::not_a_directory)));
    if (!srcDir && dstDir) return fail(systemError("open " + to.string(), std::make_error_code(std::errc::is_a_directory)));
    if (srcDir) {
      if (auto r = checkMerge(child.path(), to); !r) return r;
    }
  }
  if (ec) return fail(systemError("read " + src.string(), ec));
  return {};
}

// Moves the staged tree into place: a folder that does not exist yet moves
// whole, an existing one receives the staged files one by one.
Result<void> mergeInto(const stdfs::path& src, const stdfs::path& dst) {
  std::error_code ec;
  std::vector<stdfs::path> children;
  for (const auto& child : stdfs::directory_iterator(src, ec)) children.push_back(child.path());
  if (ec) return fail(systemError("read " + src.string(), ec));
  for (const auto& from : children) {
    stdfs::path to = dst / from.filename();
    std::error_code se;
    bool exists = stdfs::exists(stdfs::symlink_status(to, se));
    if (exists && stdfs::is_directory(from, se)) {
      if (auto r = mergeInto(from, to); !r) return r;
      continue;
    }
    stdfs::rename(from, to, ec);
    if (ec) return fail(systemError("rename " + from.string() + " to " + to.string(), ec));
  }
  return {};
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<void> extractZip(std::string_view archive, const stdfs::path& target) {
  auto z = openArchive(archive);
  if (!z) return fail(z.error());
  auto entries = checkEntries(z->get());
  if (!entries) return fail(entries.error());

  std::error_code ec;
  stdfs::create_directories(target, ec);
  if (ec) return fail(systemError("mkdir " + target.string(), ec));
  auto staging = makeStaging(target);
  if (!staging) return fail(staging.error());

  const stdfs::perms mask = creationMask();
  for (size_t i = 0; i < entries->size(); ++i) {
    const Entry& e = (*entries)[i];
    if (auto r = extractEntry(z->get(), i, e, staging->path / e.rel, mask); !r) return r;
  }
  if (auto r = checkMerge(staging->path, target); !r) return r;
  return mergeInto(staging->path, target);
}

Result<std::vector<std::string>> getZipTopLevelDirs(std::string_view archive) {
  auto z = openArchive(archive);
  if (!z) return fail(z.error());
  std::vector<std::string> out;
  zip_int64_t n = zip_get_num_entries(z->get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(z->get(), static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string_view name(raw);
    std::string top(name.substr(0, name.find('/')));
    if (top.empty() || std::find(out.begin(), out.end(), top) != out.end()) continue;
    out.push_back(std::move(top));
  }
  return out;
}

Result<void> LocalStore::Install(const domain::AddonMetadata& meta, std::string_view archive) {
  const std::string root = addonPath();
  if (root.empty()) return failWrap("failed to extract addon: ", Error("no active AddOns folder", ErrorKind::InvalidArgument));
  if (auto r = extractZip(archive, root); !r) return failWrap("failed to extract addon: ", r.error());
  auto tops = getZipTopLevelDirs(archive);
  if (!tops || tops->empty()) return fail("could not determine extracted directories");

  domain::AddonMetadata stored = meta;
  stored.InstallDate = nowMillis();
  std::string bytes;
  try {
    bytes = json::encode(stored, 2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to encode addon metadata: ") + e.what());
  }
  for (const auto& name : *tops) {
    // A top-level name that is a file gets no metadata file.
    if (auto r = fs::writeFileAtomic(stdfs::path(root) / name / kMetadataFileName, bytes); !r) {
      logger::Debugf("No metadata file written for {}: {}", name, r.error().message());
    }
  }
  return {};
}

}  // namespace velkor::store
