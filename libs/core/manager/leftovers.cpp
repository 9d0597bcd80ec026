#include "manager/leftovers.h"

#include <system_error>

#include "backup/backup.h"
#include "base/fs.h"
#include "base/owned_temp.h"
#include "logger/logger.h"
#include "store/store.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;

namespace {

// Temporary files of the atomic writer in `dir` and in each folder directly
// below it (the addon folders' velkor.json, the caches' sub-folders).
void sweepFolderAndChildren(const stdfs::path& dir) {
  fs::removeAbandonedTempFiles(dir);
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code de;
    if (it->is_directory(de) && !it->is_symlink(de)) fs::removeAbandonedTempFiles(it->path());
  }
}

}  // namespace

void CleanLeftovers(const store::Config& cfg, const stdfs::path& configDir) {
  for (const auto& [name, ctx] : cfg.Contexts) {
    stdfs::path sv = ctx.SavedVariablesPath;
    if (!ctx.AddonPath.empty()) {
      const stdfs::path addons = ctx.AddonPath;
      store::RecoverInstallLeftovers(addons);
      sweepFolderAndChildren(addons);
      fs::removeAbandonedTempFiles(addons.parent_path());  // AddOnSettings.txt
      if (sv.empty()) sv = addons.parent_path() / "SavedVariables";
    }
    if (!sv.empty()) backup::RecoverSavedVariables(sv);
    if (auto dir = backup::LocalBackupDir(cfg, name)) fs::removeAbandonedTempFiles(*dir);
  }
  fs::removeAbandonedTempFiles(configDir);
  std::error_code ec;
  const stdfs::path providers = configDir / "providers";
  for (auto it = stdfs::directory_iterator(providers, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::path cache = it->path() / "cache";
    sweepFolderAndChildren(cache);
    for (const auto& p : fs::abandonedEntries(cache / "downloads", {".download-"})) {
      std::error_code re;
      stdfs::remove(p, re);
    }
  }
}

}  // namespace velkor::manager
