// The desktop program's application information, fixed when it is built:
// its version text and the read-only B2 key of the release bucket (used by
// the self-update). CMake cache variables VELKOR_VERSION,
// VELKOR_B2_READ_KEY_ID, VELKOR_B2_READ_APP_KEY and VELKOR_B2_BUCKET_NAME
// (the key pair defaults to the build environment's B2_READ_KEY_ID /
// B2_READ_APP_KEY). Never log the key values.
#pragma once

#include <string>

namespace velkor::buildconfig {

// The version text the build was given ("dev" when it was given none).
std::string ProductVersion();

// The built-in release-bucket key ID, application key and bucket name, or
// empty texts in builds without them.
const std::string& BuiltinB2ReadKeyID();
const std::string& BuiltinB2ReadAppKey();
const std::string& BuiltinB2BucketName();

}  // namespace velkor::buildconfig
