// The read-only B2 application key of the addon bucket that the desktop
// program is built with. It is a build setting (CMake cache variables
// VELKOR_B2_ADDON_READ_KEY_ID / VELKOR_B2_ADDON_READ_APP_KEY, taken from the
// build environment's B2_ADDON_READ_KEY_ID / B2_ADDON_READ_APP_KEY); builds
// without it have an empty pair. Never log these values.
#pragma once

#include <string>
#include <utility>

namespace velkor::buildconfig {

// The built-in key ID (25 lower-case letters and digits) and key (31 Base64
// characters), or empty texts.
const std::string& BuiltinB2AddonReadKeyID();
const std::string& BuiltinB2AddonReadAppKey();

// The pair the desktop program hands to the registry client: each of
// $B2_ADDON_READ_KEY_ID / $B2_ADDON_READ_APP_KEY when not empty, else the
// built-in value.
std::pair<std::string, std::string> B2AddonCredentials();

}  // namespace velkor::buildconfig
