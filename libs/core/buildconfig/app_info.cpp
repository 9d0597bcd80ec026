/*
 * Turns the version and release-bucket settings compiled into the program into strings. The
 * version is built anew on each call, while the key and bucket functions return references to
 * strings they keep.
 */
#include "buildconfig/app_info.h"

// Passed in by the build for this source file only (libs/core/CMakeLists.txt).
#ifndef VELKOR_PRODUCT_VERSION
#define VELKOR_PRODUCT_VERSION ""
#endif
#ifndef VELKOR_B2_READ_KEY_ID
#define VELKOR_B2_READ_KEY_ID ""
#endif
#ifndef VELKOR_B2_READ_APP_KEY
#define VELKOR_B2_READ_APP_KEY ""
#endif
#ifndef VELKOR_B2_BUCKET_NAME
#define VELKOR_B2_BUCKET_NAME ""
#endif

namespace velkor::buildconfig {

std::string ProductVersion() {
  std::string v = VELKOR_PRODUCT_VERSION;
  return v.empty() ? "dev" : v;
}

// The local static is initialised once, on the first call, even with several threads, so callers
// share one string.
const std::string& BuiltinB2ReadKeyID() {
  static const std::string v = VELKOR_B2_READ_KEY_ID;
  return v;
}

const std::string& BuiltinB2ReadAppKey() {
  static const std::string v = VELKOR_B2_READ_APP_KEY;
  return v;
}

const std::string& BuiltinB2BucketName() {
  static const std::string v = VELKOR_B2_BUCKET_NAME;
  return v;
}

}  // namespace velkor::buildconfig
