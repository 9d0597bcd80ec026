// Downloading and verifying a build, shared by both platforms.
#include <fmt/format.h>

#include "http/client.h"
#include "logger/logger.h"
#include "provider/velkor/sha256.h"
#include "updater/internal.h"

namespace velkor::updater::detail {

// Takes an absent platform map and a map without the key the same way, as NotFound. For a release
// that lists just "windows-amd64", the key "linux-amd64" gives "no update found for platform
// linux-amd64".
Result<PlatformUpdateInfo> platformBuild(const UpdateInfo& info, std::string_view key) {
  if (info.Platforms) {
    if (auto it = info.Platforms->find(std::string(key)); it != info.Platforms->end()) return it->second;
  }
  return fail(errorf(ErrorKind::NotFound, "no update found for platform {}", key));
}

Error noChecksumError() {
  return Error("update has no checksum: download it from the release page", ErrorKind::InvalidArgument);
}

// An exact text comparison, so "AB12" and "ab12" count as a mismatch. digestHex yields lower case,
// which is the form the manifest's checksum has to use.
std::optional<Error> checkDigest(std::string_view expected, std::string_view actual) {
  if (expected == actual) return std::nullopt;
  return errorf(ErrorKind::Parse, "checksum mismatch: expected {}, got {}", expected, actual);
}

std::string digestHex(std::string_view data) { return registry::sha256Hex(data); }

// Picks the address first, then requests it, and returns the body without comparing a digest;
// digestHex and checkDigest are separate steps for the caller.
Result<std::string> downloadBuild(const UpdateInfo& info, const PlatformUpdateInfo& p, const Settings& s,
                                  const Context* ctx) {
  http::Request req;
  req.ctx = ctx;
  if (s.cdnMode) {
    req.url = std::string(trimSlash(s.releasesURL)) + "/" + p.Filename;
  } else if (auto auth = authorizeB2(s, ctx); auth) {
    req.url = auth->downloadURL + "/file/" + s.b2Bucket + "/" + p.Filename;
    req.headers.emplace_back("Authorization", auth->token);
  } else {
    // The switch to GitLab depends on the authorisation alone. Once a token was obtained, a failed
    // download from the bucket is reported as an error and not retried elsewhere.
    logger::Warnf("B2 authorization failed, downloading the update from GitLab: {}", auth.error());
    req.url = gitlabAssetURL(s, info.Version, p.Filename);
  }
  logger::Infof("Downloading version {} of the program ({})...", info.Version, p.Filename);

  std::optional<http::Response> resp;
  std::optional<Error> requestError;
  if (auto r = http::Do(req); r) {
    resp = std::move(*r);
  } else {
    requestError = std::move(r.error());
  }

  // The order of the tests matters: resp is empty when requestError is set, so its status may be
  // read only after requestError was found empty.
  if (s.cdnMode && (requestError || resp->status != 200) && useLegacy(s)) {
    http::Request legacy;
    legacy.ctx = ctx;
    legacy.url = std::string(trimSlash(s.legacyReleasesURL)) + "/" + p.Filename;
    logger::Info("Trying the legacy release site...");
    if (auto r = http::Do(legacy); r) {
      // Any answer from the legacy site replaces resp, but just a 200 clears the earlier request
      // error. CDN unreachable and legacy 404 reports the network error; CDN 500 and legacy 404
      // reports status 404. If the legacy request itself fails, the CDN's outcome stands.
      if (r->status == 200) requestError.reset();
      resp = std::move(*r);
    }
  }

  // Must come before the status test, because resp can be empty whenever requestError is set.
  if (requestError) return failWrap("failed to download update: ", std::move(*requestError), ErrorKind::Network);
  if (resp->status != 200) {
    return fail(errorf(ErrorKind::Http, "failed to download update, status code: {}", resp->status));
  }
  return std::move(resp->body);
}

}  // namespace velkor::updater::detail
