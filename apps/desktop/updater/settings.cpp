/*
 * Gathers the updater's configuration into one Settings value, taking addresses, mode and bucket
 * key from the build and then two overrides from the environment. The same value later decides how
 * the update steps pause.
 */
#include "updater/settings.h"

#include <cstdlib>
#include <thread>

#include "buildconfig/addons_url.h"
#include "buildconfig/releases.h"

namespace velkor::updater {

Settings Settings::FromBuild() {
  Settings s;
  s.cdnMode = buildconfig::IsCloudflareCDN();
  s.releasesURL = buildconfig::GetReleasesURL();
  s.legacyReleasesURL = buildconfig::GetLegacyReleasesURL();
  s.gitlabURL = buildconfig::GetGitLabURL();
  s.gitlabProject = buildconfig::GetGitLabProject();
  s.b2AuthorizeURL = buildconfig::GetB2AuthorizeURL();
  auto key = buildconfig::B2ReleaseCredentials();
  s.b2KeyID = std::move(key.keyID);
  s.b2AppKey = std::move(key.appKey);
  s.b2Bucket = std::move(key.bucket);
  // A variable that is set but empty counts as unset, so simulatedVersion never holds an empty
  // text from here.
  if (const char* v = std::getenv("VELKOR_SIMULATED_VERSION"); v != nullptr && *v != '\0') s.simulatedVersion = v;
  const char* force = std::getenv("VELKOR_FORCE_UPDATE_CHECK");
  s.forceCheck = force != nullptr && std::string_view(force) == "1";
  return s;
}

// An injected pause wins over the context. The result of sleepFor is dropped, so a caller that
// must stop on cancellation has to check the context itself.
void Settings::wait(std::chrono::milliseconds d, const Context* ctx) const {
  if (pause) {
    pause(d);
  } else if (ctx != nullptr) {
    (void)ctx->sleepFor(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace velkor::updater
