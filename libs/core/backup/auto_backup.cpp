/*
 * Runs the automatic backup policy: decides whether one is due, writes it unless nothing changed,
 * then removes surplus old ones. RunAutoBackup drives the rest: it reads the settings, lists the
 * storage, compares the folder with the newest automatic backup, and zips and stores the folder
 * under a fresh name. Automatic backups are told from manual ones by file name alone, through
 * autoKey, so the naming and parsing here must stay in step: a name that autoKey rejects is
 * neither compared with nor pruned.
 */
#include "backup/auto_backup.h"

#include <algorithm>

#include "backup/archive.h"
#include "backup/backup.h"
#include "backup/preview.h"
#include "base/fs.h"
#include "logger/logger.h"

namespace velkor::backup {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "auto-";

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS" and the counter (1 without "_N") of an automatic name.
std::optional<std::pair<std::string, int>> autoKey(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(".zip")) return std::nullopt;
  // Prefix and suffix cannot overlap, so the length never goes below zero.
  // "auto-20270104-204512_2.zip" leaves "20270104-204512_2", which yields the stamp
  // "20270104-204512" and the counter 2. Digits are checked for place only, not for being a real
  // date.
  std::string_view rest = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 4);
  if (rest.size() < 15 || rest[8] != '-' || !digits(rest.substr(0, 8)) || !digits(rest.substr(9, 6))) {
    return std::nullopt;
  }
  std::string stamp(rest.substr(0, 15));
  rest.remove_prefix(15);
  if (rest.empty()) return std::pair{stamp, 1};
  // The limit of 7 includes the underscore, so at most six digits reach stoi and it cannot
  // overflow.
  if (rest[0] != '_' || !digits(rest.substr(1)) || rest.size() > 7 || rest[1] == '0') return std::nullopt;
  return std::pair{stamp, std::stoi(std::string(rest.substr(1)))};
}

// Newest first: by the time it was made, then by its name's time and counter.
bool newer(const BackupMeta& a, const BackupMeta& b) {
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
  auto ka = autoKey(a.Filename), kb = autoKey(b.Filename);
  // Compares counters as numbers, so "_10" is newer than "_9", which comparing the names would get
  // wrong.
  if (ka && kb && *ka != *kb) return *ka > *kb;
  return a.Filename > b.Filename;
}

std::vector<BackupMeta> autoBackupsNewestFirst(const std::vector<BackupMeta>& list) {
  std::vector<BackupMeta> autos;
  for (const auto& b : list) {
    if (IsAutoBackupName(b.Filename)) autos.push_back(b);
  }
  std::sort(autos.begin(), autos.end(), newer);
  return autos;
}

// Whether the folder holds at least one file (a missing folder holds none).
bool hasFiles(const stdfs::path& dir) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return false;
  for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec)) return true;
  }
  return false;
}

}  // namespace

bool AutoBackupDue(std::string_view setting, AutoBackupTrigger trigger,
                   std::optional<SystemClock::time_point> newestAuto, SystemClock::time_point now) {
  // Counts 24 elapsed hours, not calendar days: after a backup at 20:45 the next is due at 20:45
  // the day after. Having no backup counts as day-old, so nullopt gives the most willing answer;
  // RunAutoBackup relies on that for its first check.
  const bool dayOld = !newestAuto || now - *newestAuto >= std::chrono::hours(24);
  switch (trigger) {
    case AutoBackupTrigger::BeforeRestore:
      return true;
    case AutoBackupTrigger::Scheduled:
      return setting == kAutoBackupDaily ? dayOld : true;
    case AutoBackupTrigger::ProgramStart:
      return setting == kAutoBackupStartup || (setting == kAutoBackupDaily && dayOld);
    case AutoBackupTrigger::Timer:
      return setting == kAutoBackupDaily && dayOld;
    case AutoBackupTrigger::BeforeChange:
      return setting == kAutoBackupBeforeChanges;
  }
  return false;
}

bool IsAutoBackupName(std::string_view filename) { return autoKey(filename).has_value(); }

std::string AutoBackupName(SystemClock::time_point now, const std::vector<std::string>& taken) {
  std::string stamp = formatCompactLocal(now);  // YYYYMMDD_HHMMSS
  std::replace(stamp.begin(), stamp.end(), '_', '-');
  // The one rule for names made within the same second (manual backups
  // follow it too): "_2", "_3", ... before ".zip".
  std::vector<BackupMeta> existing;
  existing.reserve(taken.size());
  // Only the names matter here, so size and time are left empty.
  for (const auto& n : taken) existing.push_back(BackupMeta{n, 0, {}});
  return uniqueArchiveName(std::string(kPrefix) + stamp + ".zip", existing);
}

std::vector<std::string> AutoBackupsToPrune(const std::vector<BackupMeta>& list, int64_t keep,
                                            std::string_view protect) {
  // At least one unprotected automatic backup stays, even for a keep of 0 or less.
  keep = std::max<int64_t>(keep, 1);
  std::vector<BackupMeta> autos = autoBackupsNewestFirst(list);
  std::vector<std::string> out;
  int64_t kept = 0;
  for (const auto& b : autos) {
    // Skipped without counting towards keep. With backups D, C, B, A from newest to oldest, keep 2
    // and B protected, D and C fill the count, B stays as an extra and only A goes.
    if (b.Filename == protect) continue;
    if (kept < keep) {
      ++kept;
      continue;
    }
    out.push_back(b.Filename);
  }
  std::reverse(out.begin(), out.end());  // oldest first
  return out;
}

std::string_view AutoBackupKindName(AutoBackupOutcome::Kind kind) {
  switch (kind) {
    case AutoBackupOutcome::Kind::Created:
      return "created";
    case AutoBackupOutcome::Kind::Unchanged:
      return "unchanged";
    case AutoBackupOutcome::Kind::NotDue:
      return "not_due";
    case AutoBackupOutcome::Kind::NoFiles:
      return "no_files";
  }
  return "not_due";
}

// Errors in reading the settings, listing, zipping or writing end the run; a failed comparison or
// removal is only logged. The outcome starts as NotDue, which is what the early returns below hand
// back.
Result<AutoBackupOutcome> Manager::RunAutoBackup(AutoBackupTrigger trigger, const AutoBackupOptions& opts) {
  auto cfg = storer->GetConfig();
  if (!cfg) return failWrap("failed to read config: ", cfg.error());
  const SystemClock::time_point now = opts.now.value_or(SystemClock::now());
  AutoBackupOutcome out;
  // Settings that cannot call for a backup now touch no storage at all (a
  // cloud that is unreachable does not hold up an update with backups off).
  if (!AutoBackupDue(cfg->AutoBackup, trigger, std::nullopt, now)) return out;
  auto st = getStorage();
  if (!st) return std::unexpected(st.error());
  auto list = (*st)->List();
  if (!list) return std::unexpected(list.error());
  const std::vector<BackupMeta> autos = autoBackupsNewestFirst(*list);
  std::optional<SystemClock::time_point> newest;
  if (!autos.empty()) newest = autos.front().CreatedAt;

  if (!AutoBackupDue(cfg->AutoBackup, trigger, newest, now)) return out;

  auto sv = getSavedVariablesPath();
  if (!sv) return std::unexpected(sv.error());
  RecoverSavedVariables(*sv);
  // Returns before pruning, so an emptied or missing folder never costs an existing backup.
  if (!hasFiles(*sv)) {
    out.kind = AutoBackupOutcome::Kind::NoFiles;
    return out;
  }

  // Unchanged since the newest automatic backup: same files, sizes and CRC-32s.
  if (!autos.empty()) {
    const std::string& last = autos.front().Filename;
    auto same = [&]() -> Result<bool> {
      // Lives in this lambda so that it outlasts the comparison, since the local path may refer to
      // it, and is released right after.
      std::optional<fs::OwnedTempFile> tmp;
      auto local = localArchive(**st, last, tmp);
      if (!local) return std::unexpected(local.error());
      auto p = CompareArchiveWithFolder(*local, *sv);
      if (!p) return std::unexpected(p.error());
      return p->empty();
    }();
    if (!same) {
      // A damaged or unreadable last backup is no reason to skip this one.
      logger::Warnf("Could not compare with the automatic backup {}: {}", last, same.error().message());
    } else if (*same) {
      // No archive is written, but pruning below still runs, so a lowered keep setting takes
      // effect on an unchanged folder too.
      out.kind = AutoBackupOutcome::Kind::Unchanged;
      out.Filename = last;
    }
  }

  if (out.kind != AutoBackupOutcome::Kind::Unchanged) {
    std::vector<std::string> taken;
    for (const auto& b : *list) taken.push_back(b.Filename);
    std::string name = AutoBackupName(now, taken);
    // A backup written by another process since the listing keeps its name.
    for (int n = 0; n < 100; ++n) {
      std::string local = (*st)->GetPath(name);
      std::error_code ec;
      if (local.empty() || !stdfs::exists(local, ec)) break;
      taken.push_back(name);
      name = AutoBackupName(now, taken);
    }
    logger::Infof("Starting automatic backup: {}", name);
    auto data = zipFolder(*sv);
    if (!data) return failWrap("failed to zip SavedVariables: ", data.error());
    // A failed write returns here, before anything is pruned, so old backups go only once the new
    // one is stored.
    if (auto w = (*st)->Write(name, *data); !w) return std::unexpected(w.error());
    out.kind = AutoBackupOutcome::Kind::Created;
    out.Filename = name;
    // Added by hand because the listing predates the write; without it pruning would count one too
    // few and leave one too many. The later of the two times keeps a run with an older opts.now
    // from dating the new backup in the past.
    list->push_back(BackupMeta{name, static_cast<int64_t>(data->size()), std::max(now, SystemClock::now())});
  }

  const int64_t keep = cfg->AutoBackupKeep > 0 ? cfg->AutoBackupKeep : kDefaultAutoBackupKeep;
  for (const auto& old : AutoBackupsToPrune(*list, keep, opts.protect)) {
    // Guards the backup this run reports, whether new or unchanged, even if others carry later
    // times and push it out of the kept range.
    if (old == out.Filename) continue;
    // A failed removal does not undo the backup; the name stays out of Pruned, and a later run
    // that gets this far can pick it again.
    if (auto d = (*st)->Delete(old); !d) {
      logger::Warnf("Could not remove the old automatic backup {}: {}", old, d.error().message());
      continue;
    }
    logger::Infof("Removed old automatic backup: {}", old);
    out.Pruned.push_back(old);
  }
  return out;
}

}  // namespace velkor::backup
