/*
 * Carries out the automatic backup policy and turns its outcome into progress lines. The step runs
 * directly with a caller's progress function or inside the task that queueAutoBackup adds; both
 * report alike because the task body only calls the step.
 */
#include "bridge/auto_backup_tasks.h"

#include <fmt/format.h>

#include "app/app.h"
#include "logger/logger.h"

namespace velkor::desktop::backend {

Result<backup::AutoBackupOutcome> runAutoBackupStep(App& app, backup::AutoBackupTrigger trigger,
                                                    const queue::ProgressFunc& progress) {
  progress("Backing up SavedVariables...");
  // Requested when the step runs, so for a queued backup a missing manager fails the task, not the
  // call that queued it.
  auto b = app.requireBackupManager();
  if (!b) return fail(b.error());
  auto r = (*b)->RunAutoBackup(trigger);
  if (!r) return fail(Error::wrap("automatic backup failed: ", r.error()));
  using Kind = backup::AutoBackupOutcome::Kind;
  switch (r->kind) {
    case Kind::Created:
      progress(fmt::format("Automatic backup created: {}", r->Filename));
      break;
    case Kind::Unchanged:
      progress(fmt::format("SavedVariables unchanged since {}; no new backup needed", r->Filename));
      break;
    case Kind::NotDue:
      progress("No automatic backup due");
      break;
    case Kind::NoFiles:
      progress("The SavedVariables folder holds no files; nothing to back up");
      break;
  }
  // Removals are reported after whichever outcome line was sent, not just after a new backup.
  for (const auto& p : r->Pruned) progress(fmt::format("Removed old automatic backup: {}", p));
  return r;
}

Result<void> queueAutoBackup(App& app, backup::AutoBackupTrigger trigger) {
  auto q = app.requireQueueManager();
  if (!q) return fail(q.error());
  (*q)->Add("CreateBackup", kAutoBackupTaskName,
            [&app, trigger](const Context&, const queue::RenameFunc&, const queue::ProgressFunc& progress) -> Result<void> {
              auto r = runAutoBackupStep(app, trigger, progress);
              if (!r) return fail(r.error());
              return {};
            });
  return {};
}

bool backupsBeforeChanges(App& app) {
  // A missing store counts as no, like a failed read, so callers get an answer instead of an
  // error.
  auto s = app.store();
  if (!s) return false;
  auto cfg = s->GetConfig();
  return cfg && cfg->AutoBackup == backup::kAutoBackupBeforeChanges;
}

}  // namespace velkor::desktop::backend
