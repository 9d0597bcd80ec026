/*
 * Packs an update check into a closure that the background queue can run later. When run, it
 * obtains the settings, performs the check with the queue's progress and context, and turns the
 * result into a task failure or one event.
 */
#include "updater/task.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "updater/check.h"

namespace velkor::updater {

queue::Execution UpdateCheckTask(SettingsSource settings, std::string programVersion, queue::EventSender emit) {
  // The closure owns its inputs, because it runs after the call that queued it may have returned.
  return [settings = std::move(settings), version = std::move(programVersion), emit = std::move(emit)](
             const Context& ctx, const queue::RenameFunc&, const queue::ProgressFunc& progress) -> Result<void> {
    const Settings s = settings ? settings() : Settings::FromBuild();
    auto found = CheckForAppUpdates(s, version, progress, &ctx);
    if (!found) return std::unexpected(std::move(found.error()));
    if (emit) {
      // Two layers are unwrapped here: found holds no error at this point, and *found is empty
      // when there is no newer release to announce.
      if (*found) {
        emit(EventUpdateFound, nlohmann::ordered_json(**found));
      } else {
        emit(EventUpdateNotFound, nullptr);
      }
    }
    return {};
  };
}

void QueueAppUpdateCheck(queue::Manager& queue, SettingsSource settings, std::string programVersion,
                         queue::EventSender emit) {
  queue.Add(queue::TypeUpdateCheck, CheckTaskName,
            UpdateCheckTask(std::move(settings), std::move(programVersion), std::move(emit)));
}

}  // namespace velkor::updater
