/*
 * Supplies the release sites, the GitLab project and the release-bucket key in force. The getters
 * pass a variable name and a built-in value to envOr, which reads the environment on every call,
 * so nothing is cached.
 */
#include "buildconfig/releases.h"

#include <cstdlib>

#include "buildconfig/app_info.h"

// The build passes these in (see libs/core/CMakeLists.txt); the fallbacks keep
// stand-alone builds of single sources working.
#ifndef VELKOR_RELEASES_BASE_URL
#define VELKOR_RELEASES_BASE_URL "https://cdn.velkor.app/velkor"
#endif
#ifndef VELKOR_LEGACY_RELEASES_BASE_URL
#define VELKOR_LEGACY_RELEASES_BASE_URL "https://velkor.app/releases"
#endif
#ifndef VELKOR_GITLAB_BASE_URL
#define VELKOR_GITLAB_BASE_URL "https://gitlab.com"
#endif
#ifndef VELKOR_GITLAB_PROJECT
#define VELKOR_GITLAB_PROJECT "velkor/velkor"
#endif

namespace velkor::buildconfig {

const std::string_view ReleasesURL = VELKOR_RELEASES_BASE_URL;
const std::string_view LegacyReleasesURL = VELKOR_LEGACY_RELEASES_BASE_URL;
const std::string_view GitLabURL = VELKOR_GITLAB_BASE_URL;
const std::string_view GitLabProject = VELKOR_GITLAB_PROJECT;

namespace {
// An empty variable counts as unset, so it cannot blank out a built-in value.
std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string GetReleasesURL() { return envOr("VELKOR_RELEASES_URL", ReleasesURL); }
std::string GetLegacyReleasesURL() { return envOr("VELKOR_LEGACY_RELEASES_URL", LegacyReleasesURL); }
std::string GetGitLabURL() { return envOr("VELKOR_GITLAB_URL", GitLabURL); }
std::string GetGitLabProject() { return envOr("VELKOR_GITLAB_PROJECT", GitLabProject); }

// The members are filled by position and are all strings, so reordering the fields of B2ReleaseKey
// would mix up the values without a compile error. Each is chosen separately.
B2ReleaseKey B2ReleaseCredentials() {
  return {envOr("B2_READ_KEY_ID", BuiltinB2ReadKeyID()), envOr("B2_READ_APP_KEY", BuiltinB2ReadAppKey()),
          envOr("B2_BUCKET_NAME", BuiltinB2BucketName())};
}

}  // namespace velkor::buildconfig
