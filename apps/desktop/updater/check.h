// Whether a newer version of the desktop program has been published. The
// manifest "latest-version.json" is looked for on the CDN release site, then
// on the legacy site, and as the last resort derived from the project's latest
// GitLab release (CDN route); or read from the private B2 release bucket with
// GitLab as the fallback (B2 route).
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "updater/settings.h"
#include "updater/update_info.h"

namespace velkor::updater {

// Runs the check for a program of version `programVersion` ("dev" for a
// development build, which checks only when forced). Returns the published
// release when it is newer, nothing when the program is up to date or no
// release information was found, or the error of the source that decided.
// Each step is reported through `progress` when given; `ctx` cancels requests
// and pauses.
Result<std::optional<UpdateInfo>> CheckForAppUpdates(const Settings& settings, std::string_view programVersion,
                                                     const ProgressFunc& progress = {},
                                                     const Context* ctx = nullptr);

}  // namespace velkor::updater
