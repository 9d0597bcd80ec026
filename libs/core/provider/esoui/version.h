// Deciding whether a catalogue version is newer than an installed one. Addon
// authors write versions in every shape ("Version: v2.1.0", "r35", "1.2.3.4"),
// so texts are cleaned first; versions of at most three parts that form valid
// semantic versions are compared by Semantic Versioning 2.0.0 precedence, and
// everything else by the numbers they contain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::esoui {

// True when `remote` is newer than `installed`.
bool IsNewerVersion(std::string_view remote, std::string_view installed);

// Trims, drops a "Version: " / "version: " prefix, one "v" and one "V", and
// every trailing ".0" ("Version: v2.1.0" -> "2.1").
std::string cleanVersionString(std::string_view v);
// A three-part version with a leading "v" ("1" -> "v1.0.0", "2.10" -> "v2.10.0").
std::string normalizeVersion(std::string_view v);
// -1, 0 or 1 comparing the number lists of both texts, missing positions as 0.
int compareNumericParts(std::string_view a, std::string_view b);
// Every maximal run of ASCII digits as a number ("r12b7" -> [12, 7]).
std::vector<int64_t> getNumericParts(std::string_view v);

// Semantic Versioning 2.0.0 written with a leading "v".
bool isValidSemver(std::string_view v);
// Precedence of two valid versions (build metadata ignored): -1, 0 or 1.
int compareSemver(std::string_view a, std::string_view b);

}  // namespace velkor::esoui

// The comparison is shared by every provider; it is reachable under the
// provider interface's namespace as well.
namespace velkor::provider {
using esoui::IsNewerVersion;
}  // namespace velkor::provider
