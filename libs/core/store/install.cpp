// Installing an addon archive into the active AddOns folder.
//
// The archive is checked as a whole before anything is written: an entry
// whose path would leave the AddOns folder, or that is a symbolic link, an
// archive that unpacks to more than the limits or the free space allow, and
// an existing link, file or folder in the way of an entry's path refuse the
// archive.
//
// Each top-level folder then switches from old to new in one step. The new
// folder is prepared completely in a staging folder on the same file system
// (beside the AddOns folder): the archive's files, the metadata file, and the
// files of the installed copy that the archive does not replace, which are
// kept ("overwrite, delete nothing") as hard links, so keeping them costs no
// copy. The prepared folder is exchanged with the installed one in a single
// rename, and the old copy, now in the staging folder, is removed. A killed
// or failed installation thus leaves every addon folder either as it was or
// completely new; the next installation removes the staging folder a dead
// process left behind.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "base/fs.h"
#include "base/json.h"
#include "base/owned_temp.h"
#include "base/text.h"
#include "logger/logger.h"
#include "platform/dirwalk.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/rename.h"
#include "store/store.h"
#include "store/zip_archive.h"

namespace velkor::store {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = ".velkor-install-";
// Inside a staging folder: the prepared folders, and (only where the file
// system cannot exchange two folders) installed copies moved aside.
constexpr const char* kStagedNew = "new";
constexpr const char* kStagedOld = "old";
constexpr std::string_view kMetadataTempPrefix = ".velkor.json.tmp-";

// The archive's entries, refused as a whole on a name that leaves the folder
// or a symbolic link.
Result<std::vector<ArchiveEntry>> readEntries(const ZipArchive& zip) {
  auto entries = zip.entries(NameReading::Guess);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    if (!e.path) return fail(errorf(ErrorKind::InvalidArgument, "illegal file path in archive: {}", text::quoted(e.name)));
    if (e.isLink) return fail(errorf(ErrorKind::InvalidArgument, "symbolic link in archive: {}", text::quoted(e.name)));
  }
  return entries;
}

// Checks every existing element on each entry's path below the AddOns folder:
// a symbolic link (the user's, typically to an addon's working copy) is never
// written through or replaced, and a file cannot become a folder or the other
// way round.
Result<void> checkInstalledPaths(const stdfs::path& root, const std::vector<ArchiveEntry>& entries) {
  enum class Seen { Missing, Dir, File };
  std::map<std::string, Seen> seen;
  for (const auto& e : entries) {
    const auto& parts = e.path->parts;
    stdfs::path cur = root;
    std::string key;
    for (size_t k = 0; k < parts.size(); ++k) {
      cur /= parts[k];
      key += "/" + parts[k];
      const bool mustBeDir = k + 1 < parts.size() || e.isDir;
      auto it = seen.find(key);
      if (it == seen.end()) {
        platform::FileInfo st;
        Seen s = Seen::Missing;
        if (int err = platform::linkInfo(cur, st); err == 0) {
          if (st.isLink) {
            return fail(errorf(ErrorKind::InvalidArgument, "refusing to install through symbolic link: {}",
                               text::quoted(cur)));
          }
          s = st.isDirectory ? Seen::Dir : Seen::File;
          if (s == Seen::File && !st.isRegular) {
            return fail(errorf(ErrorKind::InvalidArgument, "not a regular file in the way: {}", text::quoted(cur)));
          }
        } else if (err != ENOENT) {
          return fail(systemError("lstat " + cur.string(), err));
        }
        it = seen.emplace(key, s).first;
      }
      if (it->second == Seen::Missing) break;  // nothing deeper exists
      if (mustBeDir && it->second == Seen::File) {
        return fail(systemError("mkdir " + cur.string(), std::make_error_code(std::errc::not_a_directory)));
      }
      if (!mustBeDir && it->second == Seen::Dir) {
        return fail(systemError("open " + cur.string(), std::make_error_code(std::errc::is_a_directory)));
      }
    }
  }
  return {};
}

// The process's file-creation mask. The entry's permission bits are those a
// file or folder is created with, so they pass through it like any other
// creation: an archive that says 0666 (every archive made on Windows) gives
// 0644 under the usual umask, not world-writable addon code.
uint32_t creationMask() { return platform::creationMask(); }

uint32_t entryMode(const ArchiveEntry& e) {
  if (e.unixMode && *e.unixMode != 0) return *e.unixMode;
  if (e.unixMode) return e.isDir ? 0777 : 0666;  // a Unix archive without bits
  return e.isDir ? 0777 : (e.readOnly ? 0444 : 0666);
}

// Extracts every entry into `staged` (the prepared copy of the AddOns
// folder's top level). Messages name the place in the AddOns folder.
Result<void> extractAll(const ZipArchive& zip, const std::vector<ArchiveEntry>& entries, const stdfs::path& staged,
                        const stdfs::path& root) {
  const uint32_t mask = creationMask();
  std::error_code ec;
  for (const auto& e : entries) {
    if (e.path->isRoot()) continue;  // "./": the folder itself
    // Joined element by element, so that messages use the system's separator.
    stdfs::path rel;
    for (const auto& part : e.path->parts) rel /= part;
    const stdfs::path dest = staged / rel;
    const std::string shown = (root / rel).string();
    if (e.isDir) {
      stdfs::create_directories(dest, ec);
      if (ec) return fail(systemError("mkdir " + shown, ec));
      // Kept usable for the rest of the extraction and the exchange.
      platform::setMode(dest, (entryMode(e) | 0700) & ~mask);
      continue;
    }
    stdfs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(systemError("mkdir " + (root / rel).parent_path().string(), ec));
    int fd = platform::createForWriting(dest, 0600);
    if (fd < 0) return fail(systemError("open " + shown, errno));
    auto r = zip.copyTo(e, fd, shown);
    if (r) platform::setDescriptorMode(fd, entryMode(e) & ~mask);
    if (::close(fd) != 0 && r) r = fail(systemError("write " + shown, errno));
    if (!r) return r;
  }
  return {};
}

Result<void> writeMetadata(const stdfs::path& dir, const std::string& bytes) {
  stdfs::path p = dir / kMetadataFileName;
  int fd = platform::createForWriting(p, 0644);
  if (fd < 0) return fail(systemError("open " + p.string(), errno));
  platform::setDescriptorMode(fd, 0644);
  const char* d = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, d, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(systemError("write " + p.string(), err));
    }
    d += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(systemError("close " + p.string(), errno));
  return {};
}

// A copy of `from` (a file or link) at `to`: a hard link where the file
// system allows one, else a real copy.
Result<void> keepFile(const stdfs::path& from, const stdfs::path& to, const platform::FileInfo& st) {
  int err = platform::hardLink(from, to);
  if (err == 0) return {};
  if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP && err != EOPNOTSUPP && err != EACCES) {
    return fail(systemError("link " + from.string(), err));
  }
  std::error_code ec;
  if (st.isLink) {
    stdfs::copy_symlink(from, to, ec);
  } else if (st.isRegular) {
    stdfs::copy_file(from, to, ec);
    if (!ec) platform::setMode(to, st.mode);
  }
  if (ec) return fail(systemError("copy " + from.string(), ec));
  return {};
}

// Adds to the prepared folder `fresh` everything of the installed `old` that
// the archive does not replace. Folders present in both keep the installed
// folder's permission bits.
Result<void> keepOldFiles(const stdfs::path& old, const stdfs::path& fresh) {
  std::error_code ec;
  std::vector<std::string> names;
  for (auto it = stdfs::directory_iterator(old, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return fail(systemError("read " + old.string(), ec));
  for (const auto& name : names) {
    // Half-written metadata of a killed writer is no addon file.
    if (name.starts_with(kMetadataTempPrefix)) continue;
    const stdfs::path from = old / name;
    const stdfs::path to = fresh / name;
    platform::FileInfo src;
    if (platform::linkInfo(from, src) != 0) continue;  // gone meanwhile
    platform::FileInfo dst;
    bool exists = platform::linkInfo(to, dst) == 0;
    if (src.isDirectory) {
      if (!exists) {
        if (int err = platform::makeFolder(to, 0700); err != 0) return fail(systemError("mkdir " + to.string(), err));
      } else if (!dst.isDirectory) {
        continue;  // the archive's file replaces the folder (checked beforehand)
      }
      if (auto r = keepOldFiles(from, to); !r) return r;
      platform::setMode(to, src.mode | 0700);
      continue;
    }
    if (exists) continue;  // replaced by the archive
    if (!src.isRegular && !src.isLink) continue;
    if (auto r = keepFile(from, to, src); !r) return r;
  }
  return {};
}

bool pathExists(const stdfs::path& p) {
  platform::FileInfo st;
  return platform::linkInfo(p, st) == 0;
}

Result<void> plainRename(const stdfs::path& from, const stdfs::path& to) {
  if (int err = platform::replaceEntry(from, to); err != 0) {
    return fail(systemError("rename " + text::quoted(from) + " to " + text::quoted(to), err));
  }
  return {};
}

// Puts the prepared `fresh` in the place of `target` in one step.
Result<void> switchInto(const stdfs::path& fresh, const stdfs::path& target, const stdfs::path& staging) {
  platform::FileInfo st;
  if (platform::linkInfo(target, st) != 0) {
    auto moved = platform::renameSpecial(fresh, target, platform::RenameMode::NoReplace);
    if (!moved) return fail(moved.error());
    if (*moved) return {};
    return plainRename(fresh, target);
  }
  if (!st.isDirectory) return plainRename(fresh, target);  // a file at the top replaces a file
  auto swapped = platform::renameSpecial(fresh, target, platform::RenameMode::Exchange);
  if (!swapped) return fail(swapped.error());
  if (*swapped) return {};
  // Without the exchange: the installed copy moves aside into the staging
  // folder first; a leftover "old" copy whose place is empty is put back by
  // the next installation.
  const stdfs::path aside = staging / kStagedOld / target.filename();
  std::error_code ec;
  stdfs::create_directories(aside.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + aside.parent_path().string(), ec));
  if (auto r = plainRename(target, aside); !r) return r;
  if (auto r = plainRename(fresh, target); !r) {
    if (platform::replaceEntry(aside, target) != 0) {
      logger::Errorf("Could not move {} back from {}", target.string(), aside.string());
    }
    return r;
  }
  return {};
}

// Where staging folders go: beside the AddOns folder when that is on the
// same file system (a listing never sees them there), else inside it.
stdfs::path stagingParent(const stdfs::path& root) {
  stdfs::path parent = root.parent_path();
  return !parent.empty() && platform::sameFileSystem(parent, root) ? parent : root;
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> encodeMetadata(const domain::AddonMetadata& meta) {
  domain::AddonMetadata stored = meta;
  stored.InstallDate = nowMillis();
  try {
    return json::encode(stored, 2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to encode addon metadata: ") + e.what());
  }
}

// The whole installation; errors here are wrapped as extraction errors.
Result<void> installArchive(const ZipArchive& zip, const stdfs::path& root, const std::string* metadata,
                            std::vector<std::string>& tops) {
  auto entries = readEntries(zip);
  if (!entries) return fail(entries.error());
  std::vector<EntryPath> paths;
  size_t files = 0;
  for (const auto& e : *entries) {
    paths.push_back(*e.path);
    if (!e.isDir) ++files;
  }
  if (files == 0) return fail("archive holds no files", ErrorKind::InvalidArgument);
  tops = topLevelNames(paths);

  std::error_code ec;
  stdfs::create_directories(root, ec);
  if (ec) return fail(systemError("mkdir " + root.string(), ec));
  RecoverInstallLeftovers(root);
  if (auto r = checkInstalledPaths(root, *entries); !r) return r;
  const stdfs::path parent = stagingParent(root);
  if (auto r = checkArchiveSize(*entries, parent, root); !r) return r;

  auto staging = fs::OwnedTempDir::create(parent, kStagingPrefix);
  if (!staging && parent != root) staging = fs::OwnedTempDir::create(root, kStagingPrefix);
  if (!staging) return fail(staging.error());
  const stdfs::path staged = staging->path() / kStagedNew;
  if (int err = platform::makeFolder(staged, 0700); err != 0) return fail(systemError("mkdir " + staged.string(), err));

  if (auto r = extractAll(zip, *entries, staged, root); !r) return r;
  for (const auto& top : tops) {
    const stdfs::path fresh = staged / top;
    if (!stdfs::is_directory(fresh, ec)) continue;  // a file at the top gets no metadata file
    if (metadata != nullptr) {
      if (auto r = writeMetadata(fresh, *metadata); !r) return r;
    }
    if (stdfs::is_directory(root / top, ec)) {
      if (auto r = keepOldFiles(root / top, fresh); !r) return r;
    }
  }
  for (const auto& top : tops) {
    if (auto r = switchInto(staged / top, root / top, staging->path()); !r) return r;
  }
  return {};
}

std::unexpected<Error> noActiveFolder() {
  return failWrap("failed to extract addon: ", Error("no active AddOns folder", ErrorKind::InvalidArgument));
}

Result<void> install(const ZipArchive& zip, const std::string& rootText, const domain::AddonMetadata* meta) {
  std::string bytes;
  if (meta != nullptr) {
    auto encoded = encodeMetadata(*meta);
    if (!encoded) return fail(encoded.error());
    bytes = std::move(*encoded);
  }
  std::vector<std::string> tops;
  if (auto r = installArchive(zip, stdfs::path(rootText), meta != nullptr ? &bytes : nullptr, tops); !r) {
    return failWrap("failed to extract addon: ", r.error());
  }
  return {};
}

}  // namespace

void RecoverInstallLeftovers(const stdfs::path& addonPath) {
  std::vector<stdfs::path> places{addonPath};
  if (stdfs::path parent = addonPath.parent_path(); !parent.empty()) places.insert(places.begin(), parent);
  for (const auto& place : places) {
    for (const auto& staging : fs::abandonedEntries(place, {std::string(kStagingPrefix)})) {
      // An installed copy moved aside whose place is still empty goes back.
      std::error_code ec;
      const stdfs::path old = staging / kStagedOld;
      for (auto it = stdfs::directory_iterator(old, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const stdfs::path target = addonPath / it->path().filename();
        if (pathExists(target)) continue;
        if (platform::replaceEntry(it->path(), target) == 0) {
          logger::Warnf("Put back {} from an interrupted installation", target.string());
        }
      }
      logger::Infof("Removing {} left by an interrupted installation", staging.string());
      if (auto r = fs::removeTree(staging); !r) logger::Warnf("{}", r.error().message());
    }
  }
}

Result<void> extractZip(std::string_view archive, const stdfs::path& target) {
  auto zip = ZipArchive::fromBytes(archive);
  if (!zip) return fail(zip.error());
  std::vector<std::string> tops;
  return installArchive(*zip, target, nullptr, tops);
}

Result<std::vector<std::string>> getZipTopLevelDirs(std::string_view archive) {
  auto zip = ZipArchive::fromBytes(archive);
  if (!zip) return fail(zip.error());
  auto entries = zip->entries(NameReading::Guess);
  if (!entries) return fail(entries.error());
  std::vector<EntryPath> paths;
  for (const auto& e : *entries) {
    if (e.path) paths.push_back(*e.path);
  }
  return topLevelNames(paths);
}

Result<void> LocalStore::Install(const domain::AddonMetadata& meta, std::string_view archive) {
  const std::string root = addonPath();
  if (root.empty()) return noActiveFolder();
  auto zip = ZipArchive::fromBytes(archive);
  if (!zip) return failWrap("failed to extract addon: ", zip.error());
  return install(*zip, root, &meta);
}

Result<void> LocalStore::InstallFile(const domain::AddonMetadata& meta, const stdfs::path& archive) {
  const std::string root = addonPath();
  if (root.empty()) return noActiveFolder();
  auto zip = ZipArchive::fromFile(archive, false);
  if (!zip) return failWrap("failed to extract addon: ", zip.error());
  return install(*zip, root, &meta);
}

}  // namespace velkor::store
