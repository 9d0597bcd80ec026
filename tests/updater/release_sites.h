// The four fake release hosts of the self-update tests and settings that
// point at them, with the pauses recorded instead of waited.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_releases.h"
#include "updater/settings.h"

namespace velkor::testing {

// Builds updater settings whose addresses come from the fake hosts held beside them, so a test can
// fill or stop single hosts and run the updater against the result. The same constants configure
// the fakes and the settings, which keeps project, key and bucket equal on both sides.
inline constexpr const char* kReleaseProject = "velkor-team/velkor";
inline constexpr const char* kReleaseKeyID = "0035d4f0a1b2c3d4e5f60000a";
inline constexpr const char* kReleaseAppKey = "K003abcdefghijklmnopqrstuvwxyz0";
inline constexpr const char* kReleaseBucket = "velkor-releases";

struct ReleaseSites {
  FakeReleaseSite cdn{"/velkor"};
  FakeReleaseSite legacy{"/releases"};
  FakeB2 b2{kReleaseKeyID, kReleaseAppKey, kReleaseBucket};
  FakeGitLab gitlab{kReleaseProject};

  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;

  updater::Settings settings(bool cdnMode = true) {
    updater::Settings s;
    s.cdnMode = cdnMode;
    s.releasesURL = cdn.baseURL();
    s.legacyReleasesURL = legacy.baseURL();
    s.gitlabURL = gitlab.url();
    s.gitlabProject = kReleaseProject;
    s.b2AuthorizeURL = b2.authorizeURL();
    s.b2KeyID = kReleaseKeyID;
    s.b2AppKey = kReleaseAppKey;
    s.b2Bucket = kReleaseBucket;
    // The callback holds a pointer to this object, which must therefore outlive every copy of the
    // settings; the lock allows calls from another thread.
    s.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    return s;
  }
};

}  // namespace velkor::testing
