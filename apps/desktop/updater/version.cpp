/*
 * Ranks two version texts by bringing both to the "v" form, then handling invalid ones before the
 * semantic comparison.
 */
#include "updater/version.h"

#include <string>

#include "provider/esoui/version.h"

namespace velkor::updater {

namespace {
std::string withV(std::string_view v) { return v.starts_with('v') ? std::string(v) : "v" + std::string(v); }
}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const std::string va = withV(a);
  const std::string vb = withV(b);
  const bool okA = esoui::isValidSemver(va);
  const bool okB = esoui::isValidSemver(vb);
  // compareSemver is reached only with two valid texts. "dev" becomes "vdev", which is invalid, so
  // it ranks below "1.0.0" with -1.
  if (!okA || !okB) return okA == okB ? 0 : (okA ? 1 : -1);
  return esoui::compareSemver(va, vb);
}

}  // namespace velkor::updater
