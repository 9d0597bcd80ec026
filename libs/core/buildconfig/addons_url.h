// Build-time settings of the addon registry: which way the registry is read
// (through the CDN or straight from the B2 bucket), its roots and the address
// of the B2 account authorisation.
#pragma once

#include <string>
#include <string_view>

namespace velkor::buildconfig {

// "cloudflare" in shipped builds; "b2-direct" selects direct B2 access
// (CMake cache variable VELKOR_UPDATE_MODE).
extern const std::string_view UpdateMode;
// Registry root on the product's CDN host, path "/velkor-addons"
// (VELKOR_CLOUDFLARE_ADDONS_URL).
extern const std::string_view CloudflareAddonsURL;
// Public B2 download address of the addon bucket, "<download host>/file/velkor-addons"
// (VELKOR_B2_ADDONS_URL).
extern const std::string_view B2AddonsURL;
// Second public registry root on the product's web host, path "/addons"
// (VELKOR_FALLBACK_ADDONS_URL).
extern const std::string_view FallbackAddonsURL;
// B2 account authorisation, "<B2 API host>/b2api/v3/b2_authorize_account"
// (VELKOR_B2_AUTHORIZE_URL).
extern const std::string_view B2AuthorizeURL;

// Whether the registry is read through the CDN: when $VELKOR_UPDATE_MODE is
// not empty, exactly when it equals "cloudflare"; otherwise unless the build's
// update mode is "b2-direct".
bool IsCloudflareCDN();
// The same with the build's update mode given explicitly.
bool IsCloudflareCDN(std::string_view buildUpdateMode);

// The default registry root: B2AddonsURL when the build's update mode is
// "b2-direct", else CloudflareAddonsURL. The environment plays no part here.
std::string GetAddonsURL();

// The B2 authorisation address in force: $VELKOR_B2_AUTH_URL when not empty,
// else `fallback` (normally B2AuthorizeURL).
std::string GetB2AuthorizeURL(std::string_view fallback = B2AuthorizeURL);

}  // namespace velkor::buildconfig
