// SavedVariables backups: the list, the Google Drive sign-in, opening the
// storage location, and creating, restoring and deleting archives as queued
// tasks. Backup file names from the page pass the backup package's check
// before anything is queued.
#include <functional>
#include <system_error>

#include "app/app.h"
#include "backup/backup.h"
#include "backup/oauth.h"
#include "backup/storage.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "logger/logger.h"
#include "queue/queue.h"

namespace velkor::desktop {

namespace {

using backend::none;

// One step of the backup manager; its result beyond success is not needed here.
using BackupStep = std::function<Result<void>(backup::Manager&)>;

Result<Json> queueBackupTask(App& app, const char* type, std::string name, const char* progressText,
                             BackupStep step) {
  auto q = app.requireQueueManager();
  if (!q) return fail(q.error());
  if (auto b = app.requireBackupManager(); !b) return fail(b.error());
  (*q)->Add(type, std::move(name),
            [&app, progressText, step = std::move(step)](const Context&, const queue::RenameFunc&,
                                                          const queue::ProgressFunc& progress) -> Result<void> {
              progress(progressText);
              auto b = app.requireBackupManager();
              if (!b) return fail(b.error());
              return step(**b);
            });
  return none();
}

// A backup file name argument, checked.
Result<std::string> backupFileName(const Args& args) {
  auto name = args.string(0);
  if (!name) return name;
  if (auto ok = backup::ValidateBackupName(*name); !ok) return fail(ok.error());
  return name;
}

}  // namespace

void RegisterBackupsMethods(MethodTable& t) {
  t.add("GetBackups", 0, [](App& app, const Args&) -> Result<Json> {
    auto b = app.requireBackupManager();
    if (!b) return fail(b.error());
    auto list = (*b)->ListBackups();
    if (!list) return fail(list.error());
    return Json(*list);
  });

  t.add("AuthenticateGDrive", 0, [](App& app, const Args&) -> Result<Json> {
    auto s = app.requireStore();
    if (!s) return fail(s.error());
    if (auto r = backup::AuthenticateGDrive(**s); !r) return fail(r.error());
    return none();
  });

  // A cloud backend's location is a console link for the browser; a local
  // folder is created when missing and opened in the file manager.
  t.add("OpenBackupFolder", 0, [](App& app, const Args&) -> Result<Json> {
    auto b = app.requireBackupManager();
    if (!b) return fail(b.error());
    auto shell = app.requireShell();
    if (!shell) return fail(shell.error());
    auto loc = (*b)->GetStorageLocation();
    if (!loc) return fail(loc.error());
    if (loc->kind == "url") {
      if (auto r = (*shell)->openURL(loc->location); !r) return fail(r.error());
      return none();
    }
    std::error_code ec;
    std::filesystem::create_directories(loc->location, ec);  // a failure shows when opening
    if (auto r = (*shell)->openFolder(loc->location); !r) return fail(r.error());
    return none();
  });

  // An empty name gives the dated default name; any other must be a plain file name.
  t.add("QueueCreateBackup", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = args.string(0);
    if (!name) return fail(name.error());
    if (!name->empty()) {
      if (auto ok = backup::ValidateBackupName(*name); !ok) return fail(ok.error());
    }
    logger::Infof("Queueing backup with name: {}", *name);
    // Without a name the backup gets its dated default name, which is not known yet: no empty "Creating Backup: ".
    return queueBackupTask(app, "CreateBackup", name->empty() ? std::string("Creating Backup") : "Creating Backup: " + *name,
                           "Creating backup...",
                           [name = *name](backup::Manager& m) { return m.CreateBackup(name); });
  });

  // What a restore would change, file by file with each file's addon; the
  // page shows it before asking to restore.
  t.add("PreviewRestore", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = backupFileName(args);
    if (!name) return fail(name.error());
    auto b = app.requireBackupManager();
    if (!b) return fail(b.error());
    auto p = (*b)->PreviewRestore(*name);
    if (!p) return fail(p.error());
    return Json(*p);
  });

  // The whole backup, or (with a list of addon names) only those addons' files.
  t.add("QueueRestoreBackup", 1, 2, [](App& app, const Args& args) -> Result<Json> {
    auto name = backupFileName(args);
    if (!name) return fail(name.error());
    auto only = args.strings(1);
    if (!only) return fail(only.error());
    if (*only && (*only)->empty()) return fail("no addons chosen to restore", ErrorKind::InvalidArgument);
    if (!*only) {
      logger::Infof("Queueing restore for backup: {}", *name);
      return queueBackupTask(app, "RestoreBackup", "Restoring Backup: " + *name, "Restoring backup...",
                             [name = *name](backup::Manager& m) -> Result<void> {
                               auto r = m.RestoreBackup(name);
                               if (!r) return fail(r.error());
                               return {};
                             });
    }
    std::string list;
    for (const auto& a : **only) list += (list.empty() ? "" : ", ") + a;
    logger::Infof("Queueing restore of {} from backup: {}", list, *name);
    return queueBackupTask(app, "RestoreBackup", "Restoring Backup: " + *name + " (" + list + ")",
                           "Restoring backup...", [name = *name, addons = **only](backup::Manager& m) -> Result<void> {
                             auto r = m.RestoreBackupAddons(name, addons);
                             if (!r) return fail(r.error());
                             return {};
                           });
  });

  t.add("QueueDeleteBackup", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = backupFileName(args);
    if (!name) return fail(name.error());
    logger::Infof("Queueing deletion for backup: {}", *name);
    return queueBackupTask(app, "DeleteBackup", "Deleting Backup: " + *name, "Deleting backup...",
                           [name = *name](backup::Manager& m) { return m.DeleteBackup(name); });
  });
}

}  // namespace velkor::desktop
