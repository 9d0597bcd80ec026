// Pieces shared by the check and the installation of an update.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "updater/settings.h"
#include "updater/update_info.h"

namespace velkor::updater::detail {

// `s` without one trailing "/".
std::string_view trimSlash(std::string_view s);

// Whether the legacy site is tried after the CDN: it is set and is not the
// base in use (compared as written, before any "/" is dropped).
bool useLegacy(const Settings& s);

struct B2Authorization {
  std::string token;        // sent as the bare "Authorization" header
  std::string downloadURL;  // "apiInfo" -> "storageApi" -> "downloadUrl"
};

// Authorises the release bucket's key with B2 (Basic authentication).
// Errors: missing key; request errors as they are; "failed to authorize b2: %d";
// the decoder's error for an answer that does not decode.
Result<B2Authorization> authorizeB2(const Settings& s, const Context* ctx);

// The latest release on GitLab as an update for "windows-amd64" without a
// checksum, or nothing when GitLab has none (any status but 200).
Result<std::optional<UpdateInfo>> checkGitLab(const Settings& s, const ProgressFunc& progress,
                                              const Context* ctx);

// The download address of a release file on GitLab's web site.
std::string gitlabAssetURL(const Settings& s, std::string_view version, std::string_view filename);

}  // namespace velkor::updater::detail

namespace velkor::updater::detail {

// The build `p` of release `info`: from the CDN (then the legacy site), or in
// B2 mode from the bucket (then GitLab's release page when the authorisation
// fails). Errors: "failed to download update: %w", "failed to download update,
// status code: %d".
Result<std::string> downloadBuild(const UpdateInfo& info, const PlatformUpdateInfo& p, const Settings& s,
                                  const Context* ctx);

// The SHA-256 digest of `data` as lower-case hexadecimal.
std::string digestHex(std::string_view data);

// The platform's build in `info`, or "no update found for platform %s".
Result<PlatformUpdateInfo> platformBuild(const UpdateInfo& info, std::string_view key);

// The error for a build whose publisher gave no checksum.
Error noChecksumError();
// "checksum mismatch: expected %s, got %s" when `expected` is not exactly `actual`.
std::optional<Error> checkDigest(std::string_view expected, std::string_view actual);

}  // namespace velkor::updater::detail
