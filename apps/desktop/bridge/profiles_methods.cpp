// Profiles of the game's AddOnSettings.txt: the list, and saving, applying and
// deleting one as queued tasks. Profile IDs from the page pass the profile
// package's check before anything is queued.

#include "app/app.h"
#include "bridge/auto_backup_tasks.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "logger/logger.h"
#include "profile/manager.h"
#include "queue/queue.h"

namespace velkor::desktop {

namespace {

using backend::none;

using ProfileStep = Result<void> (profile::Manager::*)(const std::string&) const;

// Adds the task "<type>" named `name` whose body reports `progressText` and
// runs `step` of the profile manager with `arg`.
Result<Json> queueProfileTask(App& app, const char* type, std::string name, const char* progressText,
                              ProfileStep step, std::string arg) {
  auto q = app.requireQueueManager();
  if (!q) return fail(q.error());
  if (auto p = app.requireProfileManager(); !p) return fail(p.error());
  (*q)->Add(type, std::move(name),
            [&app, progressText, step, arg = std::move(arg)](const Context&, const queue::RenameFunc&,
                                                              const queue::ProgressFunc& progress) -> Result<void> {
              progress(progressText);
              auto p = app.requireProfileManager();
              if (!p) return fail(p.error());
              // Two saves of one name queued together: the second is refused
              // here (profile tasks run one at a time).
              if (step == &profile::Manager::SaveProfile) {
                if (auto r = (**p).CheckNewProfileName(arg); !r) return r;
              }
              return ((**p).*step)(arg);
            });
  return none();
}

// The profile ID argument, checked.
Result<std::string> profileID(const Args& args) {
  auto id = args.string(0);
  if (!id) return id;
  if (auto ok = profile::ValidateProfileID(*id); !ok) return fail(ok.error());
  return id;
}

}  // namespace

void RegisterProfilesMethods(MethodTable& t) {
  t.add("ListProfiles", 0, [](App& app, const Args&) -> Result<Json> {
    auto p = app.requireProfileManager();
    if (!p) return fail(p.error());
    auto list = (*p)->ListProfiles();
    if (!list) return fail(list.error());
    return Json(*list);
  });

  t.add("QueueSaveProfile", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = args.string(0);
    if (!name) return fail(name.error());
    auto p = app.requireProfileManager();
    if (!p) return fail(p.error());
    if (auto r = (**p).CheckNewProfileName(*name); !r) return fail(r.error());
    logger::Infof("Queueing save profile with name: {}", *name);
    return queueProfileTask(app, "SaveProfile", "Saving Profile: " + *name, "Saving profile...",
                            &profile::Manager::SaveProfile, *name);
  });

  t.add("QueueApplyProfile", 1, [](App& app, const Args& args) -> Result<Json> {
    auto id = profileID(args);
    if (!id) return fail(id.error());
    logger::Infof("Queueing apply profile with ID: {}", *id);
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    if (auto p = app.requireProfileManager(); !p) return fail(p.error());
    // With automatic backups before changes, SavedVariables are backed up
    // first; when that fails the profile is not applied.
    (*q)->Add("ApplyProfile", "Applying Profile",
              [&app, id = *id](const Context&, const queue::RenameFunc&,
                               const queue::ProgressFunc& progress) -> Result<void> {
                if (backend::backupsBeforeChanges(app)) {
                  auto b = backend::runAutoBackupStep(app, backup::AutoBackupTrigger::BeforeChange, progress);
                  if (!b) return fail(Error::wrap("the profile was not applied: ", b.error()));
                }
                progress("Applying profile...");
                auto p = app.requireProfileManager();
                if (!p) return fail(p.error());
                return (*p)->ApplyProfile(id);
              });
    return none();
  });

  t.add("QueueDeleteProfile", 1, [](App& app, const Args& args) -> Result<Json> {
    auto id = profileID(args);
    if (!id) return fail(id.error());
    logger::Infof("Queueing delete profile with ID: {}", *id);
    return queueProfileTask(app, "DeleteProfile", "Deleting Profile", "Deleting profile...",
                            &profile::Manager::DeleteProfile, *id);
  });
}

}  // namespace velkor::desktop
