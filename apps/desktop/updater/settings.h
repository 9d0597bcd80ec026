// Everything the self-update reads from the build and the environment, in one
// value so that tests can build it by hand over fake servers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"

namespace velkor::updater {

// Receives one progress text of a check.
using ProgressFunc = std::function<void(const std::string& text)>;
// Waits the given time; the check waits 200 ms between its steps so the user
// can follow them.
using PauseFunc = std::function<void(std::chrono::milliseconds)>;

struct Settings {
  // Releases through the CDN route (CDN, legacy site, GitLab) or the B2 route.
  bool cdnMode = true;
  std::string releasesURL;        // base of "latest-version.json" and the builds
  std::string legacyReleasesURL;  // tried when the CDN fails; may be empty
  std::string gitlabURL;          // the GitLab instance, e.g. "https://gitlab.com"
  std::string gitlabProject;      // "<group>/<project>"
  std::string b2AuthorizeURL;     // B2 "b2_authorize_account" address
  // Read-only key of the release bucket (never logged) and the bucket.
  std::string b2KeyID;
  std::string b2AppKey;
  std::string b2Bucket;
  // $VELKOR_SIMULATED_VERSION: used instead of the program's version.
  std::optional<std::string> simulatedVersion;
  // $VELKOR_FORCE_UPDATE_CHECK is exactly "1": a "dev" build checks anyway.
  bool forceCheck = false;
  // The pauses between steps; empty: really wait (cut short when the check's
  // context ends).
  PauseFunc pause;

  // The build settings with the environment's overrides, read now.
  static Settings FromBuild();

  // Waits `d` with `pause`, or on `ctx` (or the clock) when `pause` is empty.
  void wait(std::chrono::milliseconds d, const Context* ctx) const;
};

}  // namespace velkor::updater
