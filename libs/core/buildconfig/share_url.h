// Build-time setting of the web address under which shared links live.
#pragma once

#include <string>
#include <string_view>

namespace velkor::buildconfig {

// The product's web address for shared links, fixed when the programs are
// built (CMake cache variable VELKOR_SHARE_BASE_URL).
extern const std::string_view CloudflareShareURL;

// The web base of share links: $VELKOR_SHARE_URL when not empty, else
// CloudflareShareURL.
std::string GetShareBaseURL();

}  // namespace velkor::buildconfig
