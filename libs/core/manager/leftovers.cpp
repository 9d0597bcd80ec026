/*
 * Repairs and sweeps the folders that interrupted operations can leave in a half-finished state.
 * Each context is handled first, working from its addon folder to its SavedVariables and local
 * backups, then the configuration folder and the provider caches below it. Filesystem errors met
 * here end one loop or skip one entry, and the sweep goes on with the next location.
 */
#include "manager/leftovers.h"

#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "base/fs.h"
#include "base/owned_temp.h"
#include "store/store.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;

namespace {

// Each path gets its own error code that is then dropped, so one entry that cannot be deleted does
// not keep the rest. std::filesystem::remove deletes a file or an empty folder, not a filled one.
void removeAll(const std::vector<stdfs::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    stdfs::remove(p, ec);
  }
}

// Calls `f` for every folder directly below `dir` (not links).
template <typename F>
void forEachFolder(const stdfs::path& dir, F f) {
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code de;
    // is_directory follows links and is true for a link to a folder, so the second test is what
    // keeps linked folders out.
    if (it->is_directory(de) && !it->is_symlink(de)) f(it->path());
  }
}

}  // namespace

void CleanLeftovers(const store::Config& cfg, const stdfs::path& configDir) {
  for (const auto& [name, ctx] : cfg.Contexts) {
    stdfs::path sv = ctx.SavedVariablesPath;
    if (!ctx.AddonPath.empty()) {
      const stdfs::path addons = ctx.AddonPath;
      // Runs before the loop below, so that an addon folder put back here is swept for temporary
      // files too.
      store::RecoverInstallLeftovers(addons);
      // Only the names this program writes there: addon folders are the
      // authors' and the player's.
      forEachFolder(addons, [](const stdfs::path& d) { removeAll(fs::abandonedEntries(d, {".velkor.json.tmp-"})); });
      removeAll(fs::abandonedEntries(addons.parent_path(), {".AddOnSettings.txt.tmp-"}));
      // The configured path wins; without one the folder beside the addon folder is used. With
      // neither path set, `sv` stays empty and the SavedVariables step is skipped.
      if (sv.empty()) sv = addons.parent_path() / "SavedVariables";
    }
    if (!sv.empty()) backup::RecoverSavedVariables(sv);
    if (auto dir = backup::LocalBackupDir(cfg, name)) fs::removeAbandonedTempFiles(*dir);
  }
  fs::removeAbandonedTempFiles(configDir);
  std::error_code ec;
  const stdfs::path providers = configDir / "providers";
  // If the providers folder does not exist, the constructor sets `ec` and the loop body does not
  // run.
  for (auto it = stdfs::directory_iterator(providers, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::path cache = it->path() / "cache";
    fs::removeAbandonedTempFiles(cache);
    forEachFolder(cache, [](const stdfs::path& d) { fs::removeAbandonedTempFiles(d); });
    removeAll(fs::abandonedEntries(cache / "downloads", {".download-"}));
  }
}

}  // namespace velkor::manager
