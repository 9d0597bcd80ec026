// Automatic backups while the desktop program runs: one at start-up when the
// setting is "startup" or "daily", and with "daily" a look every hour whether
// the newest automatic backup is a day old. Each backup is a queued task, so
// it never runs at the same time as a restore or another backup.
#include <condition_variable>

#include "app/app.h"
#include "backup/backup.h"
#include "bridge/auto_backup_tasks.h"
#include "logger/logger.h"

namespace velkor::desktop {

namespace {

constexpr auto kCheckEvery = std::chrono::hours(1);

std::string autoBackupSetting(App& app) {
  auto s = app.store();
  if (!s) return "";
  auto cfg = s->GetConfig();
  return cfg ? cfg->AutoBackup : "";
}

// Whether a daily backup is due now, judged by the stored backups.
bool dailyBackupDue(App& app) {
  if (autoBackupSetting(app) != backup::kAutoBackupDaily) return false;
  auto b = app.requireBackupManager();
  if (!b) return false;
  auto list = (*b)->ListBackups();
  if (!list) {
    logger::Warnf("Could not list backups for the daily automatic backup: {}", list.error().message());
    return false;
  }
  std::optional<SystemClock::time_point> newest;
  for (const auto& m : *list) {
    if (backup::IsAutoBackupName(m.Filename) && (!newest || m.CreatedAt > *newest)) newest = m.CreatedAt;
  }
  return backup::AutoBackupDue(backup::kAutoBackupDaily, backup::AutoBackupTrigger::Timer, newest,
                               SystemClock::now());
}

}  // namespace

void App::startAutoBackups() {
  const std::string setting = autoBackupSetting(*this);
  if (setting == backup::kAutoBackupStartup || setting == backup::kAutoBackupDaily) {
    if (auto r = backend::queueAutoBackup(*this, backup::AutoBackupTrigger::ProgramStart); !r) {
      logger::Warnf("Could not queue the automatic backup: {}", r.error().message());
    }
  }
  autoBackupTimer_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    while (!cv.wait_for(lock, stop, kCheckEvery, [] { return false; })) {
      if (stop.stop_requested()) return;
      if (dailyBackupDue(*this)) (void)backend::queueAutoBackup(*this, backup::AutoBackupTrigger::Timer);
    }
  });
}

}  // namespace velkor::desktop
