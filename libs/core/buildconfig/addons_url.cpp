/*
 * Holds the addon registry's addresses and decides between CDN and B2 access. Macros set the
 * constants at build time, while the access mode and the authorisation address also consult the
 * environment on each call.
 */
#include "buildconfig/addons_url.h"

#include <cstdlib>

// The build passes these in (see libs/core/CMakeLists.txt); the fallbacks keep
// stand-alone builds of single sources working.
#ifndef VELKOR_UPDATE_MODE
#define VELKOR_UPDATE_MODE "cloudflare"
#endif
#ifndef VELKOR_CLOUDFLARE_ADDONS_URL
#define VELKOR_CLOUDFLARE_ADDONS_URL "https://cdn.velkor.app/velkor-addons"
#endif
#ifndef VELKOR_B2_ADDONS_URL
#define VELKOR_B2_ADDONS_URL "https://f003.backblazeb2.com/file/velkor-addons"
#endif
#ifndef VELKOR_FALLBACK_ADDONS_URL
#define VELKOR_FALLBACK_ADDONS_URL "https://velkor.app/addons"
#endif
#ifndef VELKOR_B2_AUTHORIZE_URL
#define VELKOR_B2_AUTHORIZE_URL "https://api.backblazeb2.com/b2api/v3/b2_authorize_account"
#endif

namespace velkor::buildconfig {

const std::string_view UpdateMode = VELKOR_UPDATE_MODE;
const std::string_view CloudflareAddonsURL = VELKOR_CLOUDFLARE_ADDONS_URL;
const std::string_view B2AddonsURL = VELKOR_B2_ADDONS_URL;
const std::string_view FallbackAddonsURL = VELKOR_FALLBACK_ADDONS_URL;
const std::string_view B2AuthorizeURL = VELKOR_B2_AUTHORIZE_URL;

namespace {
// Unset and empty variables both come back as an empty view, so callers test only empty(). The
// view points into the environment's own storage, so callers compare or copy it at once.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}
}  // namespace

bool IsCloudflareCDN(std::string_view buildUpdateMode) {
  // The two sources treat unknown values differently: "other" in the environment turns the CDN
  // off, but as the build's mode it leaves the CDN on.
  if (auto mode = env("VELKOR_UPDATE_MODE"); !mode.empty()) return mode == "cloudflare";
  return buildUpdateMode != "b2-direct";
}

bool IsCloudflareCDN() { return IsCloudflareCDN(UpdateMode); }

std::string GetAddonsURL() {
  return std::string(UpdateMode == "b2-direct" ? B2AddonsURL : CloudflareAddonsURL);
}

std::string GetB2AuthorizeURL(std::string_view fallback) {
  if (auto v = env("VELKOR_B2_AUTH_URL"); !v.empty()) return std::string(v);
  return std::string(fallback);
}

}  // namespace velkor::buildconfig
