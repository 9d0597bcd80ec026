// Comparing the program's version with a published one.
#pragma once

#include <string_view>

namespace velkor::updater {

// Semantic Versioning 2.0.0 precedence of two version texts, each given a
// leading "v" unless it already starts with one: -1, 0 or 1. A text that is not
// a valid version ranks below every valid one; two invalid texts rank equal.
int CompareVersions(std::string_view a, std::string_view b);

// True when `published` ranks above `local`.
inline bool IsNewerAppVersion(std::string_view published, std::string_view local) {
  return CompareVersions(published, local) > 0;
}

}  // namespace velkor::updater
