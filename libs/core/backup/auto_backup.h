// Automatic backups of the SavedVariables folder: when the settings call for
// one, what it is named, when it is skipped, and which automatic backups go
// when more than the kept number exist. Manual backups are never touched.
//
// Settings (store::Config): auto_backup is "off" (also empty or unknown),
// "startup", "daily" or "before_changes"; auto_backup_keep is how many
// automatic backups stay (10 when not above 0).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/storage.h"
#include "base/time.h"

namespace velkor::backup {

inline constexpr std::string_view kAutoBackupOff = "off";
inline constexpr std::string_view kAutoBackupStartup = "startup";
inline constexpr std::string_view kAutoBackupDaily = "daily";
inline constexpr std::string_view kAutoBackupBeforeChanges = "before_changes";
inline constexpr int64_t kDefaultAutoBackupKeep = 10;

// What asks for an automatic backup.
enum class AutoBackupTrigger {
  ProgramStart,   // the desktop program started
  Timer,          // the desktop program's periodic check while it runs
  BeforeChange,   // an update run or a profile apply is about to start
  BeforeRestore,  // a restore is about to replace files (always backed up)
  Scheduled,      // `velkor-cli backup auto`, run by cron or a timer
};

// Whether the setting asks for a backup on this trigger, before the
// unchanged-folder check. A restore always does; "off" never otherwise;
// "startup" at program start; "daily" at program start and on the timer when
// the newest automatic backup is a day old or there is none;
// "before_changes" before update runs and profile applies. A scheduled run
// (an explicit request) always does, with "daily" only once a day.
bool AutoBackupDue(std::string_view setting, AutoBackupTrigger trigger,
                   std::optional<SystemClock::time_point> newestAuto, SystemClock::time_point now);

// Whether a stored name is an automatic backup's ("auto-YYYYMMDD-HHMMSS.zip",
// or with "_N" after the time when several were made within one second).
bool IsAutoBackupName(std::string_view filename);

// The name of a new automatic backup made at `now` (local time, to the
// second) that is none of `taken`: "auto-20270104-204512.zip", then
// "auto-20270104-204512_2.zip", "_3" and so on (uniqueArchiveName, the rule
// manual backups follow too).
std::string AutoBackupName(SystemClock::time_point now, const std::vector<std::string>& taken);

// The automatic backups of `list` that go so that the newest `keep` (at least
// 1) remain, oldest first; manual backups and `protect` never go. Newest is
// judged by the time the backup was made, then by its name.
std::vector<std::string> AutoBackupsToPrune(const std::vector<BackupMeta>& list, int64_t keep,
                                            std::string_view protect = {});

// What one run of the policy did.
struct AutoBackupOutcome {
  enum class Kind {
    Created,    // a new automatic backup (Filename)
    Unchanged,  // the folder is the same as the newest automatic backup (Filename)
    NotDue,     // the setting does not ask for one now
    NoFiles,    // the SavedVariables folder is missing or holds no files
  };
  Kind kind = Kind::NotDue;
  std::string Filename;
  std::vector<std::string> Pruned;  // automatic backups removed afterwards
};

// "created", "unchanged", "not_due", "no_files"
std::string_view AutoBackupKindName(AutoBackupOutcome::Kind kind);

}  // namespace velkor::backup
