// Automatic SavedVariables backups in the desktop program: the queued task
// that runs the backup policy, the step that update runs and profile applies
// take before they change anything, and the wording of what a run did.
#pragma once

#include <functional>
#include <string>

#include "backup/backup.h"
#include "base/error.h"
#include "queue/queue.h"

namespace velkor::desktop {

class App;

namespace backend {

// The task type and name of automatic backups (type "CreateBackup", so it
// runs one at a time with the other backup tasks and the page refreshes its
// list when it ends).
inline constexpr const char* kAutoBackupTaskName = "Automatic Backup";

// Runs the policy for `trigger` and reports what it did as progress
// ("Automatic backup created: auto-....zip", "SavedVariables unchanged since
// ...", ...). Its error is the policy's.
Result<backup::AutoBackupOutcome> runAutoBackupStep(App& app, backup::AutoBackupTrigger trigger,
                                                    const queue::ProgressFunc& progress);

// Adds the task that runs the policy once for `trigger`.
Result<void> queueAutoBackup(App& app, backup::AutoBackupTrigger trigger);

// Whether the settings ask for a backup before update runs and profile
// applies (a failed read counts as no).
bool backupsBeforeChanges(App& app);

}  // namespace backend
}  // namespace velkor::desktop
