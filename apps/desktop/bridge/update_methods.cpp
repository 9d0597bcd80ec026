// Methods of the program's self-update: the check, directly or as a queued
// task, and the installation of a release the check found.
#include "app/app.h"
#include "bridge/methods.h"
#include "buildconfig/app_info.h"
#include "queue/queue.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/task.h"

namespace velkor::desktop {

void RegisterUpdateMethods(MethodTable& t) {
  // The release when it is newer, else null. Not used by the page.
  t.add("CheckForAppUpdates", 0, [](App& app, const Args&) -> Result<Json> {
    auto found = updater::CheckForAppUpdates(updater::Settings::FromBuild(), buildconfig::ProductVersion(), {},
                                             &app.context());
    if (!found) return fail(found.error());
    if (!*found) return Json(nullptr);
    return Json(**found);
  });

  // The check as a task of the queue's update-check slot; the page hears
  // "app-update-found" or "app-update-not-found".
  t.add("QueueAppUpdateCheck", 0, [](App& app, const Args&) -> Result<Json> {
    auto queue = app.requireQueueManager();
    if (!queue) return fail(queue.error());
    updater::QueueAppUpdateCheck(**queue, updater::Settings::FromBuild, buildconfig::ProductVersion(),
                                 [&app](const std::string& name, const Json& data) { app.emit(name, data); });
    return Json(nullptr);
  });

  // How to get the release when this program cannot install it itself (a
  // program of the Debian package): {"message","link"}; null when
  // ApplyAppUpdate can install it.
  t.add("GetAppUpdateInstructions", 1, [](App&, const Args& args) -> Result<Json> {
    auto info = args.record<updater::UpdateInfo>(0, "an update");
    if (!info) return fail(info.error());
    auto manual = updater::ManualUpdateFor(*info, updater::Settings::FromBuild());
    if (!manual) return Json(nullptr);
    return Json{{"message", manual->message}, {"link", manual->link}};
  });

  // Downloads, verifies and installs the release; on success the program
  // exits (and starts again), so the call never answers.
  t.add("ApplyAppUpdate", 1, [](App& app, const Args& args) -> Result<Json> {
    auto info = args.record<updater::UpdateInfo>(0, "an update");
    if (!info) return fail(info.error());
    updater::ApplyOptions options;
    options.settings = updater::Settings::FromBuild();
    options.progress = [&app](const std::string& text) { app.emit(updater::EventUpdateProgress, Json(text)); };
    options.ctx = &app.context();
    auto applied = updater::ApplyAppUpdate(*info, options);
    if (!applied) return fail(applied.error());
    return Json(nullptr);
  });
}

}  // namespace velkor::desktop
