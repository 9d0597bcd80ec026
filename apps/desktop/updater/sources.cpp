// The release sources besides the CDN: the B2 account authorisation of the
// release bucket and the latest release of the project on GitLab.
#include <fmt/format.h>

#include <utility>

#include "base/json.h"
#include "http/client.h"
#include "updater/internal.h"

namespace velkor::updater::detail {

// Drops a single slash, so "a//" becomes "a/", and an empty view is returned unchanged. The result
// points into the caller's text and must not outlive it.
std::string_view trimSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool useLegacy(const Settings& s) { return !s.legacyReleasesURL.empty() && s.legacyReleasesURL != s.releasesURL; }

// Turns the key pair into a token and a download base in one request. Both key parts are checked
// first, so an incomplete key fails without touching the network.
Result<B2Authorization> authorizeB2(const Settings& s, const Context* ctx) {
  if (s.b2KeyID.empty() || s.b2AppKey.empty()) {
    return fail("missing b2 release credentials in the build settings", ErrorKind::InvalidArgument);
  }
  http::Request req;
  req.url = s.b2AuthorizeURL;
  req.basicAuth = std::make_pair(s.b2KeyID, s.b2AppKey);
  req.ctx = ctx;
  auto resp = http::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) return fail(errorf(ErrorKind::Http, "failed to authorize b2: {}", resp->status));
  auto doc = json::parse(resp->body);
  if (!doc) return std::unexpected(doc.error());
  B2Authorization auth;
  // Exceptions thrown while the fields are read end here as a Parse error, because callers expect
  // failures in the Result.
  try {
    json::get(*doc, "authorizationToken", auth.token);
    // Each level is checked for presence and kind before the next lookup. If "apiInfo" or
    // "storageApi" is absent or no object, downloadURL stays empty and no error is raised at this
    // point.
    if (auto api = doc->find("apiInfo"); api != doc->end() && json::isRecord(*api)) {
      if (auto storage = api->find("storageApi"); storage != api->end() && json::isRecord(*storage)) {
        json::get(*storage, "downloadUrl", auth.downloadURL);
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
  return auth;
}

namespace {

struct GitLabRelease {
  std::string tagName, releasedAt, description;
};

// nlohmann finds this overload through the argument's namespace, so it must stay in the same
// namespace as GitLabRelease.
void from_json(const nlohmann::ordered_json& j, GitLabRelease& r) {
  json::get(j, "tag_name", r.tagName);
  json::get(j, "released_at", r.releasedAt);
  json::get(j, "description", r.description);
}

}  // namespace

// Has three outcomes: an error when the request or the decoding fails, an empty optional for a
// status other than 200, and otherwise a release with one build.
Result<std::optional<UpdateInfo>> checkGitLab(const Settings& s, const ProgressFunc& progress,
                                              const Context* ctx) {
  auto say = [&](const std::string& text) {
    // The callback is optional, and calling an empty std::function would throw.
    if (progress) progress(text);
  };
  say("Contacting GitLab Releases API...");
  // GitLab's API takes the project path as one path segment, so its slash has to be encoded:
  // "group/project" goes out as "group%2Fproject".
  const std::string url = std::string(trimSlash(s.gitlabURL)) + "/api/v4/projects/" +
                          http::urlEncode(s.gitlabProject) + "/releases/permalink/latest";
  auto resp = http::Get(url, {}, std::chrono::milliseconds(0), ctx);
  if (!resp) return failWrap("failed to fetch gitlab release: ", resp.error(), ErrorKind::Network);
  if (resp->status != 200) {
    say(fmt::format("No latest release found on GitLab (status: {})", resp->status));
    return std::nullopt;
  }
  auto release = json::decode<GitLabRelease>(resp->body);
  if (!release) return std::unexpected(release.error());
  say(fmt::format("Retrieved latest release tag from GitLab: {}", release->tagName));
  s.wait(std::chrono::milliseconds(200), ctx);
  UpdateInfo info;
  info.Version = release->tagName;
  info.ReleaseDate = release->releasedAt;
  info.ReleaseNotes = release->description;
  // Platforms starts absent, so the map has to be created before it is indexed. The build's empty
  // checksum marks that GitLab's answer supplied none.
  info.Platforms.emplace();
  (*info.Platforms)["windows-amd64"] = PlatformUpdateInfo{"VelkorSetup.exe", ""};
  return info;
}

// Here the project path goes in unencoded, unlike in the API address, since the web site uses its
// slash as a separator. Version "v1.2.0" and file "a.exe" end in
// "/-/releases/v1.2.0/downloads/a.exe".
std::string gitlabAssetURL(const Settings& s, std::string_view version, std::string_view filename) {
  return fmt::format("{}/{}/-/releases/{}/downloads/{}", trimSlash(s.gitlabURL), s.gitlabProject, version, filename);
}

}  // namespace velkor::updater::detail
