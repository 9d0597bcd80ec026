// The update check as a task of the background queue: it shares the queue's
// single update-check slot with the addon update check and tells the page the
// outcome through "app-update-found" (with the release) or
// "app-update-not-found" (with null).
#pragma once

#include <functional>
#include <string>

#include "queue/queue.h"
#include "updater/settings.h"

namespace velkor::updater {

inline constexpr const char* EventUpdateFound = "app-update-found";
inline constexpr const char* EventUpdateNotFound = "app-update-not-found";
inline constexpr const char* CheckTaskName = "Checking App Version";

// Supplies the settings at the moment the task runs.
using SettingsSource = std::function<Settings()>;

// The task's body: runs the check with the task's progress; a failed check
// fails the task, otherwise one of the two events is sent through `emit`.
queue::Execution UpdateCheckTask(SettingsSource settings, std::string programVersion, queue::EventSender emit);

// Adds the task (type "UpdateCheck", named "Checking App Version", no target).
void QueueAppUpdateCheck(queue::Manager& queue, SettingsSource settings, std::string programVersion,
                         queue::EventSender emit);

}  // namespace velkor::updater
