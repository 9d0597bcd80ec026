// The backup Manager: zips the active context's SavedVariables folder into
// one archive, keeps it in the configured storage (local folder, S3 bucket or
// Google Drive), lists, restores and deletes archives. It keeps no state of
// its own and reads the configuration afresh for every operation.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/auto_backup.h"
#include "backup/preview.h"
#include "backup/storage.h"
#include "base/error.h"
#include "base/owned_temp.h"
#include "store/local_storer.h"

namespace velkor::history {
class Journal;
}

namespace velkor::backup {

// What a restore did: files written, and entries left out because their
// paths would leave the SavedVariables folder or they are links.
struct RestoreSummary {
  int Restored = 0;
  int Skipped = 0;
  int Removed = 0;  // files of the chosen addons that the archive lacks (partial restores)
  // The automatic backup of the folder made before the restore ("" when
  // there was nothing to back up, or it was unchanged since the newest one).
  std::string SafetyBackup;
};

struct AutoBackupOptions {
  std::optional<SystemClock::time_point> now;  // the clock (tests); the system's when absent
  std::string protect;                         // an automatic backup that pruning must keep
};

class Manager {
 public:
  explicit Manager(store::LocalStorer& storer) : storer(&storer) {}
  // The change history that a restore records into first (the SavedVariables
  // folder as it was).
  void SetHistory(std::shared_ptr<history::Journal> journal) { history_ = std::move(journal); }
  history::Journal* historyJournal() const { return history_.get(); }

  // Zips the SavedVariables folder and stores it as `name` (empty:
  // "savedvars_YYYYMMDD_HHMMSS.zip"; ".zip" is appended when missing). Names
  // of automatic backups (auto-<date>-<time>.zip) are refused.
  Result<void> CreateBackup(const std::string& name);
  // The stored archives, newest first.
  Result<std::vector<BackupMeta>> ListBackups();
  // Replaces the SavedVariables folder's contents with the archive's. The
  // archive is checked and extracted completely into a staging folder beside
  // the SavedVariables folder first; only then is the staging folder
  // exchanged with the folder in one rename, so a damaged archive, a full
  // disk or a killed process leaves the folder as it was. An archive with no
  // file left to restore (none at all, or all skipped) is refused. Before
  // anything is replaced the current folder is saved as an automatic backup
  // (whatever the settings), so a restore can itself be undone; when that
  // backup fails, nothing is restored.
  Result<RestoreSummary> RestoreBackup(const std::string& filename);
  // Restores only the files of the named addons (RestoreAddonName; letter
  // case does not matter): their files in the archive are written, their
  // files that the archive lacks are removed, and every other file stays as
  // it is (the same file, not a copy). Exchanged in one step like a full
  // restore, with the same automatic backup first. A name with no file in
  // the archive or the folder is refused before anything is written.
  Result<RestoreSummary> RestoreBackupAddons(const std::string& filename, const std::vector<std::string>& addons);
  // Runs the automatic-backup policy once for `trigger`: makes an automatic
  // backup when the settings call for one and the folder changed since the
  // newest automatic backup, then removes the oldest automatic backups
  // beyond auto_backup_keep.
  Result<AutoBackupOutcome> RunAutoBackup(AutoBackupTrigger trigger, const AutoBackupOptions& opts = {});
  Result<void> DeleteBackup(const std::string& filename);
  // What RestoreBackup would add, change and remove in the SavedVariables
  // folder, worked out from the archive and the folder without writing to
  // either (a cloud archive is downloaded to a temporary file that is
  // deleted again).
  Result<RestorePreview> PreviewRestore(const std::string& filename);
  // Where the archives are: kind "local" with a folder, or "url" with a link.
  Result<StorageLocation> GetStorageLocation();
  // The local backup folder of the active context (not created).
  Result<std::string> GetBackupPath();

  // The storage the configuration selects right now.
  Result<std::unique_ptr<Storage>> getStorage();
  // The SavedVariables folder of the active context.
  Result<std::filesystem::path> getSavedVariablesPath();

 private:
  store::LocalStorer* storer;
  std::shared_ptr<history::Journal> history_;
};

inline Manager NewManager(store::LocalStorer& storer) { return Manager(storer); }

// Repairs what a killed restore left beside `folder` (a SavedVariables
// folder): when the folder is missing and a copy moved aside exists, that
// copy is put back; other leftovers of dead processes are removed. Restores
// and backups call it first.
void RecoverSavedVariables(const std::filesystem::path& folder);

// The local backup folder of a context ("Default" for an empty name) under
// the configuration's backup path, or ~/.velkor/backups when it is empty.
Result<std::filesystem::path> LocalBackupDir(const store::Config& cfg, const std::string& contextName);

// The archive name for a caller's name (see CreateBackup).
std::string archiveName(const std::string& name);
// `name` (ending in ".zip"), or when an archive of that name exists already,
// the first free "<stem>_2.zip", "<stem>_3.zip", ...
std::string uniqueArchiveName(const std::string& name, const std::vector<BackupMeta>& existing);

// The archive as a local file: the local backend's own file, else a download
// into `tmp` (deleted with it).
Result<std::filesystem::path> localArchive(Storage& st, const std::string& filename,
                                           std::optional<fs::OwnedTempFile>& tmp);

}  // namespace velkor::backup
