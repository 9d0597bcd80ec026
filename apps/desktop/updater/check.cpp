/*
 * Finds the latest published release and compares it with the local version. One of three routes
 * is taken: CDN, then legacy host, then GitLab; the B2 bucket when both keys are set; or GitLab
 * alone. Each route leaves its outcome in a shared pair, a manifest and an error, which the end of
 * the function turns into the result. An empty pair means the sources answered but offered nothing
 * usable.
 */
#include "updater/check.h"

#include <fmt/format.h>

#include "base/json.h"
#include "http/client.h"
#include "updater/internal.h"
#include "updater/version.h"

namespace velkor::updater {

namespace {

// Follows many of the progress messages, so a check spends several such waits besides its
// requests.
constexpr std::chrono::milliseconds kPause{200};

// The manifest at `url` when it answers 200 with a body that decodes; nothing
// for any other answer; the request's error when it could not be made.
Result<std::optional<UpdateInfo>> fetchManifest(const std::string& url, const Context* ctx) {
  auto resp = http::Get(url, {}, std::chrono::milliseconds(0), ctx);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return std::nullopt;
  auto info = json::decode<UpdateInfo>(resp->body);
  if (!info) return std::nullopt;
  return std::move(*info);
}

}  // namespace

Result<std::optional<UpdateInfo>> CheckForAppUpdates(const Settings& s, std::string_view programVersion,
                                                     const ProgressFunc& progress, const Context* ctx) {
  auto say = [&](const std::string& text) {
    if (progress) progress(text);
  };
  auto pause = [&] { s.wait(kPause, ctx); };
  // GitLab's answer replaces whatever error an earlier source left: success clears it, even when
  // no release was found, and failure overwrites it. The caller therefore sees the error of the
  // last source asked.
  auto fromGitLab = [&](std::optional<UpdateInfo>& manifest, std::optional<Error>& err) {
    auto g = detail::checkGitLab(s, progress, ctx);
    if (g) {
      manifest = std::move(*g);
      err.reset();
    } else {
      err = std::move(g.error());
    }
  };

  // A simulated version replaces the real one throughout, including the "dev" test: simulating
  // "1.0.0" in a development build runs the check and compares against "1.0.0".
  const std::string local = s.simulatedVersion ? *s.simulatedVersion : std::string(programVersion);
  say("Checking local application version...");
  pause();
  say(fmt::format("Local version: {}", local));
  pause();
  if (local == "dev" && !s.forceCheck) {
    say("Development mode detected. Skipping update check.");
    return std::nullopt;
  }

  std::optional<UpdateInfo> manifest;
  std::optional<Error> err;
  if (s.cdnMode) {
    say("Checking for updates via Cloudflare CDN...");
    auto cdn = fetchManifest(std::string(detail::trimSlash(s.releasesURL)) + "/latest-version.json", ctx);
    // Three outcomes: a failed request sets the error, a manifest is kept, and an unusable answer
    // such as a 404 leaves both empty. The last two differ from the first only until a fallback
    // decides.
    if (!cdn) {
      err = std::move(cdn.error());
    } else if (*cdn) {
      manifest = std::move(**cdn);
      say(fmt::format("Retrieved latest version manifest: {}", manifest->Version));
    }
    if (!manifest && detail::useLegacy(s)) {
      auto legacy =
          fetchManifest(std::string(detail::trimSlash(s.legacyReleasesURL)) + "/latest-version.json", ctx);
      // A failure of the legacy host is not recorded, because GitLab is asked next and settles the
      // error.
      if (legacy && *legacy) {
        manifest = std::move(**legacy);
        say(fmt::format("Retrieved latest version manifest from legacy host: {}", manifest->Version));
        err.reset();
      }
    }
    if (!manifest) {
      say("CDN check failed. Using GitLab Releases API fallback...");
      pause();
      fromGitLab(manifest, err);
    }
  } else if (!s.b2KeyID.empty() && !s.b2AppKey.empty()) {
    say("Authenticating with Backblaze B2...");
    pause();
    auto auth = detail::authorizeB2(s, ctx);
    // Only a failed authorization falls back to GitLab. Once authorized, a failed fetch, a status
    // other than 200 or an undecodable body ends the check with its own error.
    if (!auth) {
      say(fmt::format("B2 authorization failed: {}. Using GitLab Releases API fallback...", auth.error()));
      pause();
      fromGitLab(manifest, err);
    } else {
      const std::string url = auth->downloadURL + "/file/" + s.b2Bucket + "/latest-version.json";
      say("Fetching latest release manifest from B2 bucket...");
      auto resp = http::Get(url, {{"Authorization", auth->token}}, std::chrono::milliseconds(0), ctx);
      if (!resp) {
        err = Error::wrap("failed to fetch update info: ", resp.error(), ErrorKind::Network);
      } else if (resp->status != 200) {
        err = errorf(ErrorKind::Http, "unexpected status code: {}", resp->status);
      } else if (auto info = json::decode<UpdateInfo>(resp->body); !info) {
        err = Error::wrap("failed to decode update info: ", info.error(), ErrorKind::Parse);
      } else {
        manifest = std::move(*info);
        say(fmt::format("Retrieved latest version manifest: {}", manifest->Version));
        pause();
      }
    }
  } else {
    say("B2 credentials not configured. Using GitLab Releases API fallback...");
    pause();
    fromGitLab(manifest, err);
  }

  // The error is tested first; the routes above never leave it set beside a manifest.
  if (err) return std::unexpected(std::move(*err));
  if (manifest) {
    say("Comparing versions...");
    pause();
    if (IsNewerAppVersion(manifest->Version, local)) {
      say(fmt::format("New version available: {}", manifest->Version));
      pause();
      return manifest;
    }
    say("App is up to date.");
    pause();
    // Being up to date and finding no release both return an empty value without an error; only
    // the progress text tells them apart.
    return std::nullopt;
  }
  say("No release information retrieved.");
  return std::nullopt;
}

}  // namespace velkor::updater
