// Build-time settings of the desktop program's self-update: where releases
// are published (a CDN site, a legacy site, the project's GitLab releases)
// and the read-only key of the private B2 release bucket in force. Each host can be
// replaced at run time through an environment variable, so tests and
// developers can point the program elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace velkor::buildconfig {

// Releases base on the CDN, path ending in "/velkor" (CMake cache variable
// VELKOR_RELEASES_BASE_URL). "latest-version.json" and the installers lie below it.
extern const std::string_view ReleasesURL;
// Second release site, path "/releases"; may be empty (VELKOR_LEGACY_RELEASES_BASE_URL).
extern const std::string_view LegacyReleasesURL;
// The GitLab instance (VELKOR_GITLAB_BASE_URL), e.g. "https://gitlab.com".
extern const std::string_view GitLabURL;
// The project's path on GitLab, "<group>/<project>" (VELKOR_GITLAB_PROJECT).
extern const std::string_view GitLabProject;

// $VELKOR_RELEASES_URL when not empty, else ReleasesURL.
std::string GetReleasesURL();
// $VELKOR_LEGACY_RELEASES_URL when not empty, else LegacyReleasesURL.
std::string GetLegacyReleasesURL();
// $VELKOR_GITLAB_URL when not empty, else GitLabURL.
std::string GetGitLabURL();
// $VELKOR_GITLAB_PROJECT when not empty, else GitLabProject.
std::string GetGitLabProject();

// The read-only key of the release bucket and its name. Never log these.
struct B2ReleaseKey {
  std::string keyID;
  std::string appKey;
  std::string bucket;
};
// The key in force: $B2_READ_KEY_ID, $B2_READ_APP_KEY and $B2_BUCKET_NAME,
// each replaced by the key built into the program (buildconfig/app_info.h)
// when it is empty.
B2ReleaseKey B2ReleaseCredentials();

}  // namespace velkor::buildconfig
