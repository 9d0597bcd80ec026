/*
 * Turns the SavedVariables folder of the active context into a zip archive in the configured
 * storage, and turns such an archive back into the folder. Manager's operations ask the storer for
 * the configuration, get a storage from getStorage and then work on it by archive name. A restore
 * has a fixed order: check the names, repair leftovers, get the archive as a local file, make the
 * safety backup, start the history record, build the new folder in a staging folder beside the old
 * one, and only then swap the two. Failures come back as Result errors, and temporary files and
 * folders belong to owner objects that clean them up on an early return.
 */
#include "backup/backup.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include <fmt/ranges.h>

#include "backup/archive.h"
#include "platform/files.h"
#include "platform/io.h"
#include "backup/gdrive_storage.h"
#include "backup/s3_storage.h"
#include "backup/zip_entries.h"
#include "base/fs.h"
#include "base/owned_temp.h"
#include "base/text.h"
#include "base/time.h"
#include "history/history.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "platform/rename.h"
#include "store/zip_archive.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

// The suffix test is case-sensitive: "raid" becomes "raid.zip", "raid.zip" stays as it is, and
// "raid.ZIP" becomes "raid.ZIP.zip".
std::string archiveName(const std::string& name) {
  std::string n = name.empty() ? "savedvars_" + formatCompactLocal(SystemClock::now()) + ".zip" : name;
  // The length test must come first: for a name such as "abc" the unsigned size() - 4 would wrap
  // around and compare would throw std::out_of_range.
  if (n.size() < 4 || n.compare(n.size() - 4, 4, ".zip") != 0) n += ".zip";
  return n;
}

std::string uniqueArchiveName(const std::string& name, const std::vector<BackupMeta>& existing) {
  auto taken = [&](const std::string& n) {
    return std::any_of(existing.begin(), existing.end(), [&](const BackupMeta& m) { return m.Filename == n; });
  };
  if (!taken(name)) return name;
  const std::string stem = name.substr(0, name.size() - 4);  // archive names end in ".zip"
  // With "a.zip" and "a_2.zip" stored, "a.zip" leads to "a_3.zip". The loop ends because the list
  // is finite and k gives a new name each time.
  for (int k = 2;; ++k) {
    std::string candidate = fmt::format("{}_{}.zip", stem, k);
    if (!taken(candidate)) return candidate;
  }
}

// An explicit SavedVariablesPath wins. Otherwise the folder is taken as a sibling of the addon
// folder: an AddonPath of "/g/live/AddOns" gives "/g/live/SavedVariables". Whether the folder
// exists is not checked here, so callers must cope with a missing one.
Result<stdfs::path> Manager::getSavedVariablesPath() {
  auto cfg = storer->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  std::string name = storer->GetActiveContext();
  auto it = cfg->Contexts.find(name);
  if (it == cfg->Contexts.end()) return fail("active context not found: " + text::quoted(name), ErrorKind::NotFound);
  const store::Context& c = it->second;
  if (!c.SavedVariablesPath.empty()) return stdfs::path(c.SavedVariablesPath);
  if (!c.AddonPath.empty()) return stdfs::path(c.AddonPath).parent_path() / "SavedVariables";
  return fail("SavedVariables path is not configured", ErrorKind::InvalidArgument);
}

namespace {

// Only builds the path and creates nothing. With an empty BackupPath, the home folder "/home/u"
// and the context "Main" the result is "/home/u/.velkor/backups/Main".
Result<stdfs::path> localBackupDir(const store::Config& cfg, const std::string& contextFolder) {
  stdfs::path base = cfg.BackupPath;
  if (base.empty()) {
    auto home = platform::homeDir();
    // An empty home counts as missing, because joining onto it would give a path relative to the
    // working directory.
    if (!home || home->empty()) {
      return failWrap("could not determine home directory: ", Error("$HOME is not defined", ErrorKind::NotFound));
    }
    base = *home / ".velkor" / "backups";
  }
  return base / contextFolder;
}

// The active context's name as the folder (or key prefix) of its backups. A
// name edited into the settings file by hand may not name another folder.
Result<std::string> contextFolder(store::LocalStorer& s) {
  std::string n = s.GetActiveContext();
  // An empty name skips the validation and maps to "Default", the same folder that LocalBackupDir
  // gives for an empty name. The two must stay in step.
  if (n.empty()) return std::string("Default");
  if (auto v = store::ValidateContextName(n); !v) return fail(v.error());
  return n;
}

}  // namespace

Result<stdfs::path> LocalBackupDir(const store::Config& cfg, const std::string& contextName) {
  return localBackupDir(cfg, contextName.empty() ? std::string("Default") : contextName);
}

// Any CloudProvider other than "s3" or "gdrive", an empty one included, selects the local folder.
// In all three cases the context's folder name is the last part of the location, which keeps the
// archives of different contexts apart.
Result<std::unique_ptr<Storage>> Manager::getStorage() {
  auto cfg = storer->GetConfig();
  if (!cfg) return failWrap("failed to read config: ", cfg.error());
  auto folder = contextFolder(*storer);
  if (!folder) return std::unexpected(folder.error());
  const std::string& ctxName = *folder;
  Context bg = Context::background();
  if (cfg->CloudProvider == "s3") {
    // With the prefix "games" and the context "Main" the keys start with "games/Main"; with no
    // prefix they start with "Main", without a leading slash.
    std::string prefix =
        cfg->CloudBackupPrefix.empty() ? ctxName : cfg->CloudBackupPrefix + "/" + ctxName;
    const store::S3Config& s3 = cfg->S3Config;
    auto st = NewS3Storage(bg, prefix, s3.Endpoint, s3.Region, s3.Bucket, s3.AccessKey, s3.SecretKey);
    if (!st) return std::unexpected(st.error());
    return std::unique_ptr<Storage>(std::move(*st));
  }
  if (cfg->CloudProvider == "gdrive") {
    // This name hides the outer folder result, but ctxName still refers to the string inside the
    // outer one. An empty prefix with the context "Main" gives "VelkorBackups/Main".
    std::string folder =
        (cfg->CloudBackupPrefix.empty() ? std::string("VelkorBackups") : cfg->CloudBackupPrefix) + "/" + ctxName;
    auto st = NewGDriveStorage(bg, *storer, folder);
    if (!st) return std::unexpected(st.error());
    return std::unique_ptr<Storage>(std::move(*st));
  }
  auto dir = localBackupDir(*cfg, ctxName);
  if (!dir) return std::unexpected(dir.error());
  auto st = NewLocalStorage(*dir);
  if (!st) return std::unexpected(st.error());
  return std::unique_ptr<Storage>(std::move(*st));
}

Result<std::string> Manager::GetBackupPath() {
  auto cfg = storer->GetConfig();
  if (!cfg) return failWrap("failed to read config: ", cfg.error());
  // These are the provider names that getStorage treats as cloud storage. A new cloud provider has
  // to be added in both places, or this method would report a local folder that is not in use.
  if (cfg->CloudProvider == "s3" || cfg->CloudProvider == "gdrive") {
    return fail("cloud providers do not have a local backup directory", ErrorKind::Unsupported);
  }
  auto folder = contextFolder(*storer);
  if (!folder) return std::unexpected(folder.error());
  auto dir = localBackupDir(*cfg, *folder);
  if (!dir) return std::unexpected(dir.error());
  return dir->string();
}

Result<StorageLocation> Manager::GetStorageLocation() {
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  return (*st)->GetStorageLocation();
}

// The caller's own name is checked as given, and then the final name with ".zip" is checked,
// generated or not. Both checks come before the folder or the storage is touched.
Result<void> Manager::CreateBackup(const std::string& name) {
  if (!name.empty()) {
    if (auto v = ValidateBackupName(name); !v) return v;
  }
  std::string arch = archiveName(name);
  if (auto v = ValidateNewBackupName(arch); !v) return v;
  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  // Has to run before the folder is zipped: if a killed restore left the folder moved aside, it is
  // put back here and the backup sees its contents.
  RecoverSavedVariables(*sv);
  // Automatic backups are pruned by their names: a manual one may not look
  // like one, or it could be removed as the oldest automatic backup.
  if (IsAutoBackupName(arch)) {
    return fail("backup names of the form auto-<date>-<time> are kept for automatic backups: choose another name",
                ErrorKind::InvalidArgument);
  }
  logger::Infof("Starting creation of backup: {}", arch);

  ArchiveOptions opts;
  opts.onFile = [](const std::string& rel) { logger::Debugf("Adding file to backup: {}", rel); };
  // Zipping comes before the storage is opened, so a folder that cannot be read ends the backup
  // with nothing written to the storage.
  auto data = zipFolder(*sv, opts);
  if (!data) return failWrap("failed to zip SavedVariables: ", data.error());
  logger::Info("Successfully generated backup archive, writing to storage...");

  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  // Generated names have one-second resolution: a second backup within the
  // same second gets "_2" (then "_3", ...) before ".zip" instead of
  // replacing the first.
  if (name.empty()) {
    auto existing = (*st)->List();
    if (!existing) return std::unexpected(existing.error());
    arch = uniqueArchiveName(arch, *existing);
  }
  return (*st)->Write(arch, *data);
}

Result<std::vector<BackupMeta>> Manager::ListBackups() {
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto list = (*st)->List();
  if (!list) return std::unexpected(list.error());
  // std::sort is not stable, so archives with equal creation times can come out in either order.
  std::sort(list->begin(), list->end(),
            [](const BackupMeta& a, const BackupMeta& b) { return a.CreatedAt > b.CreatedAt; });
  return list;
}

// The name is used exactly as given; unlike CreateBackup, ".zip" is not appended.
Result<void> Manager::DeleteBackup(const std::string& filename) {
  if (auto v = ValidateBackupName(filename); !v) return v;
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  return (*st)->Delete(filename);
}

// ---- restore ----

namespace {

// The archive copied from a cloud storage into a temporary file.
Result<fs::OwnedTempFile> downloadTo(Storage& st, const std::string& name) {
  // The temporary file is owned from the start, so a download that fails halfway leaves no partial
  // archive behind.
  auto tmp = fs::OwnedTempFile::create(platform::tempDir(), "restore-", ".zip");
  if (!tmp) return std::unexpected(tmp.error());
  auto in = st.Read(name);
  if (!in) return std::unexpected(in.error());
  char chunk[65536];
  // A short last read sets the fail state but still delivers its bytes, so they are written before
  // the condition is tested again. An archive of 100000 bytes takes two rounds: 65536 bytes, then
  // 34464, after which the loop ends.
  while (**in) {
    (*in)->read(chunk, sizeof chunk);
    std::streamsize n = (*in)->gcount();
    // Reached when the size is an exact multiple of the chunk: the extra read delivers nothing and
    // sets the fail state, so continue leads straight out of the loop.
    if (n <= 0) continue;
    if (auto r = tmp->write(std::string_view(chunk, static_cast<size_t>(n))); !r) return std::unexpected(r.error());
  }
  // The end of the data and a read error both stop the loop; only the bad bit tells them apart.
  // Without this test a cut-off download would pass as complete.
  if ((*in)->bad()) return fail("read backup " + text::quoted(name) + ": input/output error", ErrorKind::Io);
  return tmp;
}

// Writes one file entry to `target` (inside the staging folder); `shown` is
// its place in the SavedVariables folder, for messages.
Result<void> extractFile(const store::ZipArchive& zip, const store::ArchiveEntry& e, const stdfs::path& target,
                         const std::string& shown, uint32_t perm) {
  std::error_code ec;
  // An archive may list a file without an entry for its folder, so the parent is created here
  // whether or not it was listed.
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + stdfs::path(shown).parent_path().string(), ec));
  logger::Debugf("Restoring file: {}", e.name);
  int fd = platform::createForWriting(target, perm);
  if (fd < 0) return fail(systemError("open " + shown, errno));
  auto res = zip.copyTo(e, fd, shown);
  // Some file systems report a failed write only on close, so its result counts too. The close
  // stands first in the condition so that it runs even after a failed copy, whose earlier error is
  // then kept.
  if (::close(fd) != 0 && res) res = fail(systemError("close " + shown, errno));
  return res;
}

// Extracts the kept entries into `dest` (an empty folder).
Result<void> extractAll(const store::ZipArchive& zip, const std::vector<store::ArchiveEntry>& entries,
                        const stdfs::path& dest, const stdfs::path& svDir) {
  std::vector<std::pair<stdfs::path, mode_t>> dirModes;
  for (const auto& e : entries) {
    // Entries here must have a path, because it is dereferenced without a test; restoreInto drops
    // those without one. The root needs no work since dest already exists.
    if (e.path->isRoot()) continue;
    const std::string rel = e.path->rel();
    stdfs::path target = dest / rel;
    // Zero stands for "no mode recorded", and an entry with a real mode of 0 is treated the same
    // way. Such files get 0644, and such folders keep the mode they were created with.
    mode_t perm = e.unixMode.value_or(0);
    if (e.isDir) {
      std::error_code ec;
      stdfs::create_directories(target, ec);
      if (ec) return fail(systemError("mkdir " + (svDir / rel).string(), ec));
      if (perm != 0) dirModes.emplace_back(target, perm);
      continue;
    }
    if (perm == 0) perm = 0644;
    if (auto r = extractFile(zip, e, target, (svDir / rel).string(), perm); !r) return r;
  }
  // Folder permissions last, so a read-only folder does not stop its files.
  for (auto it = dirModes.rbegin(); it != dirModes.rend(); ++it) {
    std::error_code ec;
    stdfs::permissions(it->first, static_cast<stdfs::perms>(it->second), ec);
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

// The SavedVariables folder as the restore addresses it: absolute, and for a
// linked folder the link's target (the link itself stays).
Result<stdfs::path> resolveFolder(stdfs::path svDir) {
  // The order matters: "/a/b/../SV/" is first normalized to "/a/SV/", then loses its trailing
  // slash to become "/a/SV", and only then is tested for being a link. The result needs a real
  // last component because oldPrefix and restorePrefix use it, and the link's target is needed so
  // that staging lands beside the real folder.
  std::error_code ec;
  svDir = stdfs::absolute(svDir, ec).lexically_normal();
  if (ec) return fail(systemError("resolve " + svDir.string(), ec));
  if (!svDir.has_filename()) svDir = svDir.parent_path();  // a trailing "/"
  if (stdfs::is_symlink(svDir, ec)) {
    auto real = stdfs::canonical(svDir, ec);
    if (ec) return fail(systemError("resolve " + svDir.string(), ec));
    svDir = real;
  }
  return svDir;
}

// For ".../SavedVariables" the two prefixes are ".SavedVariables.old-" and
// ".SavedVariables.restore-". restoreInto creates folders under them and RecoverSavedVariables
// searches for them, so a change here orphans leftovers under the former prefix. Holding the
// folder's name, they keep restores of differently named folders in one parent apart.
std::string oldPrefix(const stdfs::path& svDir) { return "." + svDir.filename().string() + ".old-"; }
std::string restorePrefix(const stdfs::path& svDir) { return "." + svDir.filename().string() + ".restore-"; }

// The addons a partial restore replaces; none for a full restore.
using AddonChoice = std::optional<std::vector<std::string>>;

// No choice at all means every path is chosen, while an empty list would choose none;
// restoreBackup refuses the empty list before it gets here.
bool chosen(const AddonChoice& choice, std::string_view rel) {
  if (!choice) return true;
  const std::string addon = RestoreAddonName(rel);
  return std::any_of(choice->begin(), choice->end(), [&](const std::string& c) { return SameRestoreAddon(c, addon); });
}

// Puts every entry of `svDir` that does not belong to a chosen addon into
// `dest` as it is: files as hard links (the same file, so not one byte of
// them changes; a copy with the same mode and time where the file system has
// no hard links), folders with their modes, links as links. Counts the
// chosen addons' files in `present`.
Result<void> keepUnchosen(const stdfs::path& svDir, const stdfs::path& dest, const AddonChoice& choice,
                          std::set<std::string>& present) {
  std::error_code ec;
  // A missing folder has nothing to keep, so dest and present stay empty and the restore goes on
  // with the archive alone.
  if (!stdfs::is_directory(svDir, ec)) return {};
  std::vector<std::pair<stdfs::path, stdfs::perms>> dirModes;
  // An iteration error ends the loop through its condition or a break, and ec still holds it for
  // the test after the loop. Without that test a half-read folder would lose the files not yet
  // visited.
  for (auto it = stdfs::recursive_directory_iterator(svDir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const stdfs::path rel = it->path().lexically_relative(svDir);
    const std::string relText = rel.generic_string();
    // The status of the link itself is needed here; following it would turn a kept link into a
    // copy of its target.
    auto st = it->symlink_status(ec);
    if (ec) break;
    if (chosen(choice, relText)) {
      if (stdfs::is_directory(st)) {
        // The inner loop walks this folder completely, so the outer one must not go into it as
        // well.
        it.disable_recursion_pending();
        // Its files count as the chosen addon's too.
        for (auto sub = stdfs::recursive_directory_iterator(it->path(), ec);
             !ec && sub != stdfs::recursive_directory_iterator(); sub.increment(ec)) {
          if (!sub->is_directory(ec)) present.insert(sub->path().lexically_relative(svDir).generic_string());
        }
        if (ec) break;
      } else {
        present.insert(relText);
      }
      continue;
    }
    const stdfs::path target = dest / rel;
    const std::string shown = it->path().string();
    if (stdfs::is_directory(st)) {
      stdfs::create_directory(target, ec);
      if (ec) return fail(systemError("mkdir " + shown, ec));
      dirModes.emplace_back(target, st.permissions());
    } else if (stdfs::is_symlink(st)) {
      auto to = stdfs::read_symlink(it->path(), ec);
      if (!ec) stdfs::create_symlink(to, target, ec);
      if (ec) return fail(systemError("keep link " + shown, ec));
    } else if (stdfs::is_regular_file(st)) {
      // A hard link shares its data with the live file, so nothing may write to target afterwards.
      // This holds because extractAll only gets paths that chosen accepts, while this branch only
      // sees paths it rejects. Linking instead of moving also keeps the live folder complete until
      // the exchange.
      stdfs::create_hard_link(it->path(), target, ec);
      if (ec) {
        // These errors mean that a link cannot be made here, for which a copy is a fair
        // substitute. Others, such as a full disk, end the restore while the live folder is still
        // in place.
        const bool noLinks = ec == std::errc::cross_device_link || ec == std::errc::operation_not_permitted ||
                             ec == std::errc::not_supported || ec == std::errc::too_many_links ||
                             ec == std::errc::function_not_supported;
        if (!noLinks) return fail(systemError("keep " + shown, ec));
        ec.clear();
        stdfs::copy_file(it->path(), target, ec);
        if (!ec) stdfs::last_write_time(target, stdfs::last_write_time(it->path(), ec), ec);
        if (ec) return fail(systemError("copy " + shown, ec));
      }
    } else {
      // Leaving out a socket or device silently would make it vanish at the exchange, so the
      // restore stops instead.
      return fail("cannot keep " + shown + ": not a file, folder or link", ErrorKind::Unsupported);
    }
  }
  if (ec) return fail(systemError("read " + svDir.string(), ec));
  // The walk meets a folder before its contents, so the reverse order sets inner folders before
  // outer ones, and only after all the kept files are in.
  for (auto it = dirModes.rbegin(); it != dirModes.rend(); ++it) stdfs::permissions(it->first, it->second, ec);
  return {};
}

// Extracts the archive beside `svDir` and exchanges the result with it in
// one step, so that there is no moment without a SavedVariables folder. With
// a choice of addons only their files come from the archive; the rest of the
// folder is carried over unchanged.
Result<RestoreSummary> restoreInto(const store::ZipArchive& zip, const stdfs::path& svDir,
                                   const AddonChoice& choice = std::nullopt) {
  std::error_code ec;
  auto all = zip.entries(store::NameReading::UnixBytes);
  if (!all) return std::unexpected(all.error());
  RestoreSummary summary;
  std::vector<store::ArchiveEntry> kept;
  std::set<std::string> fromArchive;  // chosen addons' files the archive writes
  // Outside paths and links are tested before the choice of addons, so Skipped also counts such
  // entries of addons that were not chosen. Unchosen entries and the root are passed over without
  // being counted.
  for (auto& e : *all) {
    if (!e.path) {
      logger::Warnf("Skipping backup entry outside the SavedVariables folder: {}", e.name);
      ++summary.Skipped;
      continue;
    }
    if (e.isLink) {
      logger::Warnf("Skipping symbolic link in backup: {}", e.name);
      ++summary.Skipped;
      continue;
    }
    if (e.path->isRoot() || !chosen(choice, e.path->rel())) continue;
    if (!e.isDir) {
      ++summary.Restored;
      fromArchive.insert(e.path->rel());
    }
    kept.push_back(std::move(e));
  }
  // A partial restore counts distinct paths, so two archive entries with the same path count as
  // one file.
  if (choice) summary.Restored = static_cast<int>(fromArchive.size());
  // A partial restore is not refused yet: the chosen addons may have files only in the folder, and
  // then the restore consists of removing them.
  if (summary.Restored == 0 && !choice) {
    if (summary.Skipped == 0) {
      return fail("the backup holds no files; the SavedVariables folder was left as it was",
                  ErrorKind::InvalidArgument);
    }
    return fail(fmt::format("nothing to restore: all {} entries of the backup were skipped (paths outside the "
                            "SavedVariables folder or links); the SavedVariables folder was left as it was",
                            summary.Skipped),
                ErrorKind::InvalidArgument);
  }

  bool exists = stdfs::exists(svDir, ec);
  if (exists && !stdfs::is_directory(svDir, ec)) {
    return fail("SavedVariables path is not a folder: " + text::quoted(svDir), ErrorKind::InvalidArgument);
  }
  stdfs::path parent = svDir.parent_path();
  stdfs::create_directories(parent, ec);
  if (ec) return fail(systemError("mkdir " + parent.string(), ec));
  if (auto r = store::checkArchiveSize(kept, parent, svDir); !r) return std::unexpected(r.error());

  // Staging lies in the folder's own parent so that the final step is a rename within one
  // directory; a rename cannot move a folder to another file system.
  auto staging = fs::OwnedTempDir::create(parent, restorePrefix(svDir));
  if (!staging) return std::unexpected(staging.error());
  if (choice) {
    std::set<std::string> present;
    if (auto r = keepUnchosen(svDir, staging->path(), choice, present); !r) return std::unexpected(r.error());
    // Nothing is deleted file by file: a removed file is simply absent from staging. If the
    // archive has p and q and the folder has q and r, Restored is 2 and Removed is 1, for r.
    for (const auto& p : present) {
      if (!fromArchive.contains(p)) ++summary.Removed;
    }
    if (summary.Restored == 0 && summary.Removed == 0) {
      return fail("the chosen addons have no files in the backup or the SavedVariables folder; nothing was changed",
                  ErrorKind::InvalidArgument);
    }
  }
  if (auto r = extractAll(zip, kept, staging->path(), svDir); !r) return std::unexpected(r.error());

  // The new folder takes over the old one's mode, or gets 0755 when there is none to read. It is
  // set after the extraction so that a read-only mode cannot block the writing.
  uint32_t mode = 0755;
  platform::FileInfo st;
  if (exists && platform::followInfo(svDir, st) == 0) mode = st.mode;
  platform::setMode(staging->path(), mode);

  if (!exists) {
    auto moved = platform::renameSpecial(staging->path(), svDir, platform::RenameMode::NoReplace);
    if (!moved) return std::unexpected(moved.error());
    // A false value, unlike an error, means the special rename was not carried out, so the plain
    // one takes over.
    if (!*moved) {
      if (auto r = plainRename(staging->path(), svDir); !r) return std::unexpected(r.error());
    }
    // The staging folder now is the SavedVariables folder, so its owner must let go of it.
    staging->release();
    return summary;
  }
  // One exchange: the staging folder then holds the old contents and goes
  // with the staging object.
  auto swapped = platform::renameSpecial(staging->path(), svDir, platform::RenameMode::Exchange);
  if (!swapped) return std::unexpected(swapped.error());
  if (*swapped) return summary;

  // Without the exchange the old contents move aside under a reserved name
  // first; if the process dies before the new folder is in, the next
  // operation puts them back (RecoverSavedVariables).
  auto old = fs::OwnedTempDir::create(parent, oldPrefix(svDir));
  if (!old) return std::unexpected(old.error());
  // If this first rename fails, the live folder is still in its place and both temporary folders
  // can go.
  if (auto r = plainRename(svDir, old->path()); !r) return std::unexpected(r.error());
  old->relock();
  if (auto r = plainRename(staging->path(), svDir); !r) {
    // Tries to undo the first rename. If that fails too, old holds the only copy of the previous
    // contents, so it is released to keep its owner from deleting it; it stays under the prefix
    // that RecoverSavedVariables searches for.
    if (platform::replaceEntry(old->path(), svDir) != 0) {
      logger::Errorf("Could not move the previous SavedVariables back from {}", old->path().string());
      old->release();
    }
    return std::unexpected(r.error());
  }
  // Only staging is released. The previous contents go away with old when this function returns.
  staging->release();
  return summary;
}

}  // namespace

// An empty GetPath means that the storage has no local file for the archive. The caller owns tmp
// because the returned path of a download is valid only as long as tmp lives; for a local archive
// tmp is left alone.
Result<stdfs::path> localArchive(Storage& st, const std::string& filename, std::optional<fs::OwnedTempFile>& tmp) {
  std::string local = st.GetPath(filename);
  if (!local.empty()) return stdfs::path(local);
  auto got = downloadTo(st, filename);
  if (!got) return std::unexpected(got.error());
  tmp = std::move(*got);
  return tmp->path();
}

void RecoverSavedVariables(const stdfs::path& folder) {
  auto resolved = resolveFolder(folder);
  if (!resolved) return;
  const stdfs::path svDir = *resolved;
  const stdfs::path parent = svDir.parent_path();
  auto olds = fs::abandonedEntries(parent, {oldPrefix(svDir)});
  if (!pathExists(svDir) && !olds.empty()) {
    // The newest copy is the one a killed restore moved aside last.
    std::sort(olds.begin(), olds.end(), [](const stdfs::path& a, const stdfs::path& b) {
      // On an error last_write_time returns the smallest time value, so an entry whose time cannot
      // be read sorts last.
      std::error_code ea, eb;
      return stdfs::last_write_time(a, ea) > stdfs::last_write_time(b, eb);
    });
    if (platform::replaceEntry(olds.front(), svDir) == 0) {
      logger::Warnf("Put back {} from {} left by an interrupted restore", svDir.string(), olds.front().string());
      olds.erase(olds.begin());
    }
  }
  // Staging left by a killed partial restore can hold hard links to live files. Removing it drops
  // only those extra names; the files in the SavedVariables folder stay.
  for (const auto& p : fs::abandonedEntries(parent, {restorePrefix(svDir)})) olds.push_back(p);
  for (const auto& p : olds) {
    logger::Infof("Removing {} left by an interrupted restore", p.string());
    if (auto r = fs::removeTree(p); !r) logger::Warnf("{}", r.error().message());
  }
}

namespace {

// Both restores: the archive is opened and checked, the current folder saved
// as an automatic backup, then the archive (or the chosen addons' part of it)
// exchanged with the folder.
Result<RestoreSummary> restoreBackup(Manager& m, const std::string& filename, const AddonChoice& choice) {
  if (auto v = ValidateBackupName(filename); !v) return std::unexpected(v.error());
  if (choice) {
    if (choice->empty()) return fail("no addons chosen to restore", ErrorKind::InvalidArgument);
    for (const auto& a : *choice) {
      // Separators and dot names are refused because a choice names an addon, not a path.
      if (a.empty() || a.find('/') != std::string::npos || a.find('\\') != std::string::npos || a == "." ||
          a == "..") {
        return fail(fmt::format("invalid addon name: \"{}\"", a), ErrorKind::InvalidArgument);
      }
    }
    logger::Infof("Starting restore of backup: {} (only {})", filename, fmt::join(*choice, ", "));
  } else {
    logger::Infof("Starting restore of backup: {}", filename);
  }
  auto st = m.getStorage();
  if (!st) return std::unexpected(st.error());
  auto sv = m.getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  auto svDir = resolveFolder(*sv);
  if (!svDir) return failWrap("failed to restore backup: ", svDir.error());
  // Must come before the comparison and the safety backup, so that both see the folder that a
  // killed restore had moved aside.
  RecoverSavedVariables(*svDir);

  // Declared at this level so that a downloaded archive outlives the comparison and the extraction
  // that read it.
  std::optional<fs::OwnedTempFile> tmp;
  auto local = localArchive(**st, filename, tmp);
  if (!local) return std::unexpected(local.error());
  auto zip = store::ZipArchive::fromFile(*local, true);
  if (!zip) return failWrap("failed to open zip reader: ", zip.error(), ErrorKind::Parse);

  if (choice) {
    // Every chosen name must have files somewhere, so a typing mistake
    // changes nothing.
    auto preview = CompareArchiveWithFolder(*local, *svDir);
    if (!preview) return failWrap("failed to restore backup: ", preview.error());
    std::vector<std::string> names;
    // All four lists are needed: Kept brings in names whose files would not change, and Removed
    // brings in names found only in the folder.
    auto note = [&](const std::string& path) { names.push_back(RestoreAddonName(path)); };
    for (const auto& f : preview->Added) note(f.Path);
    for (const auto& f : preview->Changed) note(f.Path);
    for (const auto& f : preview->Removed) note(f.Path);
    for (const auto& f : preview->Kept) note(f.Path);
    for (const auto& a : *choice) {
      bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameRestoreAddon(n, a); });
      if (!known) {
        return fail(fmt::format("no files of addon \"{}\" in the backup or the SavedVariables folder", a),
                    ErrorKind::NotFound);
      }
    }
  }

  AutoBackupOptions opts;
  // Making the safety backup can trigger pruning. If five automatic backups are kept and the
  // oldest is being restored, the new one makes six, and without this the archive being restored
  // would be the one removed.
  opts.protect = filename;
  auto safety = m.RunAutoBackup(AutoBackupTrigger::BeforeRestore, opts);
  if (!safety) {
    return failWrap("failed to back up the current SavedVariables before restoring: ", safety.error());
  }

  std::vector<std::string> args = {filename};
  if (choice) args.insert(args.end(), choice->begin(), choice->end());
  // The record is started before the folder is touched, and a failure here stops the restore. From
  // here on both outcomes must call Complete.
  auto rec = history::Start(m.historyJournal(), "savedvars-restore", std::move(args), {},
                            {{history::TargetKind::SavedVarsFolder, "", false}});
  if (!rec) return failWrap("failed to restore backup: ", rec.error());
  auto r = restoreInto(*zip, *svDir, choice);
  if (!r) {
    rec->Complete(r.error());
    return failWrap("failed to restore backup: ", r.error());
  }
  rec->Complete();
  if (safety->kind == AutoBackupOutcome::Kind::Created) r->SafetyBackup = safety->Filename;
  if (r->Skipped > 0) {
    logger::Warnf("Skipped {} entries of backup {} (paths outside the SavedVariables folder or links)", r->Skipped,
                  filename);
  }
  logger::Infof("Successfully restored backup: {}", filename);
  return r;
}

}  // namespace

Result<RestoreSummary> Manager::RestoreBackup(const std::string& filename) {
  return restoreBackup(*this, filename, std::nullopt);
}

Result<RestoreSummary> Manager::RestoreBackupAddons(const std::string& filename,
                                                    const std::vector<std::string>& addons) {
  // An empty list is still a choice, so it is refused rather than taken as a full restore.
  return restoreBackup(*this, filename, addons);
}

// Calls neither RecoverSavedVariables nor RunAutoBackup, since both may change things on disk and
// a preview must not.
Result<RestorePreview> Manager::PreviewRestore(const std::string& filename) {
  if (auto v = ValidateBackupName(filename); !v) return std::unexpected(v.error());
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  std::optional<fs::OwnedTempFile> tmp;
  auto local = localArchive(**st, filename, tmp);
  if (!local) return std::unexpected(local.error());
  return CompareArchiveWithFolder(*local, *sv);
}

}  // namespace velkor::backup
