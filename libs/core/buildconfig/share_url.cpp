#include "buildconfig/share_url.h"

#include <cstdlib>

// The build normally passes the value in (see libs/core/CMakeLists.txt); the
// fallback keeps stand-alone builds of single sources working.
#ifndef VELKOR_SHARE_BASE_URL
#define VELKOR_SHARE_BASE_URL "https://cdn.velkor.app/velkor/s"
#endif

namespace velkor::buildconfig {

const std::string_view CloudflareShareURL = VELKOR_SHARE_BASE_URL;

std::string GetShareBaseURL() {
  if (const char* env = std::getenv("VELKOR_SHARE_URL"); env != nullptr && *env != '\0') return env;
  return std::string(CloudflareShareURL);
}

}  // namespace velkor::buildconfig
