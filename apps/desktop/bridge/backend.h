// Pieces shared by the bound methods of several areas and by the task bodies
// they queue: the download that other operations queue per addon, the
// dependency search every resolver uses, the checks of names and IDs that
// arrive from the page, and the JSON forms of the optional lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "manager/match_types.h"

namespace velkor::desktop {

class App;

namespace backend {

// The bound QueueDownload: reduces the text (an ID, an ESOUI page address or
// an install link) to an addon ID and adds a "Download" task for it, unless a
// download or reinstall of that ID is still queued or running: the request
// then joins that task and nothing is added. Cancelling the task stops the
// transfer and installs nothing; once extraction has begun the task can no
// longer be cancelled and ends "Completed" (or "Failed").
// Error: "invalid addon URL or ID" (nothing is queued).
Result<void> queueDownload(App& app, const std::string& idOrLink);

// The bound SearchDependency: logs the search and asks the addon manager.
Result<manager::DependencyResolution> searchDependency(App& app, const std::string& name);

// Null for an absent list, the list otherwise.
template <class T>
json::Json optionalList(const std::optional<std::vector<T>>& list) {
  if (!list) return json::Json(nullptr);
  return json::Json(*list);
}

// The JSON null result of methods without one.
inline Result<json::Json> none() { return json::Json(nullptr); }

}  // namespace backend
}  // namespace velkor::desktop
