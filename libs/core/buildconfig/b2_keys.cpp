/*
 * Provides the addon bucket's key pair, preferring the environment over the values compiled in.
 * The environment is read on each call and the pair is returned as copies.
 */
#include "buildconfig/b2_keys.h"

#include <cstdlib>

// Passed in by the build for this source file only (libs/core/CMakeLists.txt).
#ifndef VELKOR_B2_ADDON_READ_KEY_ID
#define VELKOR_B2_ADDON_READ_KEY_ID ""
#endif
#ifndef VELKOR_B2_ADDON_READ_APP_KEY
#define VELKOR_B2_ADDON_READ_APP_KEY ""
#endif

namespace velkor::buildconfig {

const std::string& BuiltinB2AddonReadKeyID() {
  static const std::string v = VELKOR_B2_ADDON_READ_KEY_ID;
  return v;
}

const std::string& BuiltinB2AddonReadAppKey() {
  static const std::string v = VELKOR_B2_ADDON_READ_APP_KEY;
  return v;
}

std::pair<std::string, std::string> B2AddonCredentials() {
  // Each half is chosen on its own: with one variable set, the other half still comes from the
  // build.
  auto pick = [](const char* name, const std::string& builtin) {
    const char* v = std::getenv(name);
    // The null test must come before the dereference, since getenv returns null for an unset
    // variable.
    return (v != nullptr && *v != '\0') ? std::string(v) : builtin;
  };
  return {pick("B2_ADDON_READ_KEY_ID", BuiltinB2AddonReadKeyID()),
          pick("B2_ADDON_READ_APP_KEY", BuiltinB2AddonReadAppKey())};
}

}  // namespace velkor::buildconfig
