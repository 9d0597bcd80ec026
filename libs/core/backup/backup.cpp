#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "backup/archive.h"
#include "backup/gdrive_storage.h"
#include "backup/s3_storage.h"
#include "backup/zip_entries.h"
#include "base/fs.h"
#include "base/time.h"
#include "logger/logger.h"
#include "platform/paths.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

std::string archiveName(const std::string& name) {
  std::string n = name.empty() ? "savedvars_" + formatCompactLocal(SystemClock::now()) + ".zip" : name;
  if (n.size() < 4 || n.compare(n.size() - 4, 4, ".zip") != 0) n += ".zip";
  return n;
}

Result<stdfs::path> Manager::getSavedVariablesPath() {
  auto cfg = storer->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  std::string name = storer->GetActiveContext();
  auto it = cfg->Contexts.find(name);
  if (it == cfg->Contexts.end()) return fail("active context not found: " + name, ErrorKind::NotFound);
  const store::Context& c = it->second;
  if (!c.SavedVariablesPath.empty()) return stdfs::path(c.SavedVariablesPath);
  if (!c.AddonPath.empty()) return stdfs::path(c.AddonPath).parent_path() / "SavedVariables";
  return fail("SavedVariables path is not configured", ErrorKind::InvalidArgument);
}

namespace {

Result<stdfs::path> localBackupDir(const store::Config& cfg, const std::string& contextFolder) {
  stdfs::path base = cfg.BackupPath;
  if (base.empty()) {
    auto home = platform::homeDir();
    if (!home || home->empty()) {
      return failWrap("could not determine home directory: ", Error("$HOME is not defined", ErrorKind::NotFound));
    }
    base = *home / ".velkor" / "backups";
  }
  return base / contextFolder;
}

std::string contextFolder(store::LocalStorer& s) {
  std::string n = s.GetActiveContext();
  return n.empty() ? "Default" : n;
}

}  // namespace

Result<std::unique_ptr<Storage>> Manager::getStorage() {
  auto cfg = storer->GetConfig();
  if (!cfg) return failWrap("failed to read config: ", cfg.error());
  std::string ctxName = contextFolder(*storer);
  Context bg = Context::background();
  if (cfg->CloudProvider == "s3") {
    std::string prefix =
        cfg->CloudBackupPrefix.empty() ? ctxName : cfg->CloudBackupPrefix + "/" + ctxName;
    const store::S3Config& s3 = cfg->S3Config;
    auto st = NewS3Storage(bg, prefix, s3.Endpoint, s3.Region, s3.Bucket, s3.AccessKey, s3.SecretKey);
    if (!st) return std::unexpected(st.error());
    return std::unique_ptr<Storage>(std::move(*st));
  }
  if (cfg->CloudProvider == "gdrive") {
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
  if (cfg->CloudProvider == "s3" || cfg->CloudProvider == "gdrive") {
    return fail("cloud providers do not have a local backup directory", ErrorKind::Unsupported);
  }
  auto dir = localBackupDir(*cfg, contextFolder(*storer));
  if (!dir) return std::unexpected(dir.error());
  return dir->string();
}

Result<StorageLocation> Manager::GetStorageLocation() {
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  return (*st)->GetStorageLocation();
}

Result<void> Manager::CreateBackup(const std::string& name) {
  if (!name.empty()) {
    if (auto v = ValidateBackupName(name); !v) return v;
  }
  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  std::string arch = archiveName(name);
  if (auto v = ValidateBackupName(arch); !v) return v;
  logger::Infof("Starting creation of backup: {}", arch);

  ArchiveOptions opts;
  opts.onFile = [](const std::string& rel) { logger::Debugf("Adding file to backup: {}", rel); };
  auto data = zipFolder(*sv, opts);
  if (!data) return failWrap("failed to zip SavedVariables: ", data.error());
  logger::Info("Successfully generated backup archive, writing to storage...");

  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  return (*st)->Write(arch, *data);
}

Result<std::vector<BackupMeta>> Manager::ListBackups() {
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto list = (*st)->List();
  if (!list) return std::unexpected(list.error());
  std::sort(list->begin(), list->end(),
            [](const BackupMeta& a, const BackupMeta& b) { return a.CreatedAt > b.CreatedAt; });
  return list;
}

Result<void> Manager::DeleteBackup(const std::string& filename) {
  if (auto v = ValidateBackupName(filename); !v) return v;
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  return (*st)->Delete(filename);
}

// ---- restore ----

namespace {

// A temporary file that is closed and deleted on every way out.
struct TempFile {
  int fd = -1;
  stdfs::path path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Result<void> downloadTo(Storage& st, const std::string& name, TempFile& tmp) {
  std::string tmpl = (platform::tempDir() / "restore-XXXXXX.zip").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  tmp.fd = ::mkstemps(buf.data(), 4);
  if (tmp.fd < 0) return fail(systemError("create temporary file " + tmpl, errno));
  tmp.path = buf.data();
  auto in = st.Read(name);
  if (!in) return std::unexpected(in.error());
  char chunk[65536];
  while (**in) {
    (*in)->read(chunk, sizeof chunk);
    std::streamsize n = (*in)->gcount();
    const char* p = chunk;
    while (n > 0) {
      ssize_t w = ::write(tmp.fd, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(systemError("write " + tmp.path.string(), errno));
      }
      p += w;
      n -= w;
    }
  }
  if ((*in)->bad()) return fail("read backup " + name + ": input/output error", ErrorKind::Io);
  return {};
}

Result<void> extractFile(zip_t* za, zip_uint64_t i, const std::string& name, const stdfs::path& target,
                         mode_t perm) {
  std::error_code ec;
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + target.parent_path().string(), ec));
  logger::Debugf("Restoring file: {}", name);
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return fail(systemError("open " + target.string(), errno));
  zip_file_t* zf = zip_fopen_index(za, i, 0);
  if (zf == nullptr) {
    ::close(fd);
    return fail(Error::wrap(name + ": ", zipError(za)));
  }
  std::vector<char> buf(1 << 16);
  Result<void> res;
  for (;;) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n < 0) {
      res = fail(Error(name + ": " + zip_file_strerror(zf), ErrorKind::Parse));
      break;
    }
    if (n == 0) break;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        res = fail(systemError("write " + target.string(), errno));
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (!res) break;
  }
  zip_fclose(zf);
  if (::close(fd) != 0 && res) res = fail(systemError("close " + target.string(), errno));
  return res;
}

// Extracts every entry of the archive into `dest` (an empty folder).
Result<void> extractAll(zip_t* za, const stdfs::path& dest) {
  zip_int64_t n = zip_get_num_entries(za, 0);
  if (n < 0) return fail(zipError(za));
  std::vector<std::pair<stdfs::path, mode_t>> dirModes;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); ++i) {
    auto entry = readZipEntry(za, i);
    if (!entry) return fail(entry.error());
    const std::string& name = entry->name;
    const mode_t mode = entry->mode;
    const bool isDir = entry->isDir;
    const auto& rel = entry->rel;
    if (!rel) {
      logger::Warnf("Skipping backup entry outside the SavedVariables folder: {}", name);
      continue;
    }
    if (entry->isLink) {
      logger::Warnf("Skipping symbolic link in backup: {}", name);
      continue;
    }
    stdfs::path target = dest / *rel;
    mode_t perm = mode & 0777;
    if (isDir) {
      std::error_code ec;
      stdfs::create_directories(target, ec);
      if (ec) return fail(systemError("mkdir " + target.string(), ec));
      if (perm != 0) dirModes.emplace_back(target, perm);
      continue;
    }
    if (perm == 0) perm = 0644;
    if (auto r = extractFile(za, i, name, target, perm); !r) return r;
  }
  // Folder permissions last, so a read-only folder does not stop its files.
  for (auto it = dirModes.rbegin(); it != dirModes.rend(); ++it) {
    std::error_code ec;
    stdfs::permissions(it->first, static_cast<stdfs::perms>(it->second), ec);
  }
  return {};
}

// The archive as a local file: the local backend's own file, else a
// download into `tmp`.
Result<stdfs::path> localArchive(Storage& st, const std::string& filename, TempFile& tmp) {
  std::string local = st.GetPath(filename);
  if (!local.empty()) return stdfs::path(local);
  if (auto r = downloadTo(st, filename, tmp); !r) return std::unexpected(r.error());
  return tmp.path;
}

// Removes a folder tree on every way out unless released.
struct TreeGuard {
  stdfs::path path;
  ~TreeGuard() {
    if (path.empty()) return;
    std::error_code ec;
    // Read-only folders from the archive must not block the clean-up.
    for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec)) stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    }
    stdfs::remove_all(path, ec);
  }
};

// Extracts the archive beside `svDir` and swaps the result into its place.
Result<void> restoreInto(zip_t* za, stdfs::path svDir) {
  std::error_code ec;
  svDir = stdfs::absolute(svDir, ec).lexically_normal();
  if (ec) return fail(systemError("resolve " + svDir.string(), ec));
  if (!svDir.has_filename()) svDir = svDir.parent_path();  // a trailing "/"
  if (stdfs::is_symlink(svDir, ec)) {
    // A linked SavedVariables folder stays a link: its target is replaced.
    auto real = stdfs::canonical(svDir, ec);
    if (ec) return fail(systemError("resolve " + svDir.string(), ec));
    svDir = real;
  }
  bool exists = stdfs::exists(svDir, ec);
  if (exists && !stdfs::is_directory(svDir, ec)) {
    return fail("SavedVariables path is not a folder: " + svDir.string(), ErrorKind::InvalidArgument);
  }
  stdfs::path parent = svDir.parent_path();
  std::string base = svDir.filename().string();
  stdfs::create_directories(parent, ec);
  if (ec) return fail(systemError("mkdir " + parent.string(), ec));

  auto staging = fs::makeTempDir(parent, "." + base + ".restore-");
  if (!staging) return std::unexpected(staging.error());
  TreeGuard stagingGuard{*staging};
  if (auto r = extractAll(za, *staging); !r) return r;

  mode_t mode = 0755;
  struct stat st {};
  if (exists && ::stat(svDir.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::chmod(staging->c_str(), mode);

  if (!exists) {
    if (::rename(staging->c_str(), svDir.c_str()) != 0) {
      return fail(systemError("rename " + staging->string() + " to " + svDir.string(), errno));
    }
    stagingGuard.path.clear();
    return {};
  }
  // The old contents move aside under a reserved name and go only once the
  // new folder is in place.
  auto old = fs::makeTempDir(parent, "." + base + ".old-");
  if (!old) return std::unexpected(old.error());
  if (::rename(svDir.c_str(), old->c_str()) != 0) {
    int err = errno;
    ::rmdir(old->c_str());
    return fail(systemError("rename " + svDir.string() + " to " + old->string(), err));
  }
  if (::rename(staging->c_str(), svDir.c_str()) != 0) {
    int err = errno;
    if (::rename(old->c_str(), svDir.c_str()) != 0) {
      logger::Errorf("Could not move the previous SavedVariables back from {}", old->string());
    }
    return fail(systemError("rename " + staging->string() + " to " + svDir.string(), err));
  }
  stagingGuard.path.clear();
  TreeGuard oldGuard{*old};
  return {};
}

}  // namespace

Result<void> Manager::RestoreBackup(const std::string& filename) {
  if (auto v = ValidateBackupName(filename); !v) return v;
  logger::Infof("Starting restore of backup: {}", filename);
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());

  TempFile tmp;
  auto local = localArchive(**st, filename, tmp);
  if (!local) return std::unexpected(local.error());
  auto za = openZipReader(*local);
  if (!za) return std::unexpected(za.error());
  auto r = restoreInto(*za, *sv);
  zip_discard(*za);
  if (!r) return failWrap("failed to restore backup: ", r.error());
  logger::Infof("Successfully restored backup: {}", filename);
  return {};
}

Result<RestorePreview> Manager::PreviewRestore(const std::string& filename) {
  if (auto v = ValidateBackupName(filename); !v) return std::unexpected(v.error());
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  TempFile tmp;
  auto local = localArchive(**st, filename, tmp);
  if (!local) return std::unexpected(local.error());
  return CompareArchiveWithFolder(*local, *sv);
}

}  // namespace velkor::backup
