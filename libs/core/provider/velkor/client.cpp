#include "provider/velkor/client.h"

#include <cstdlib>
#include <utility>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "buildconfig/addons_url.h"
#include "logger/logger.h"

namespace velkor::registry {

namespace {

// An unset and an empty variable look the same to callers, so setting one to "" selects the
// default.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string_view trimOneTrailingSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view trimOneLeadingSlash(std::string_view s) {
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The bucket of authorised B2 addresses, read at the moment of use.
std::string bucketName() {
  if (auto v = envValue("B2_ADDON_BUCKET_NAME"); !v.empty()) return v;
  if (auto v = envValue("B2_BUCKET_NAME"); !v.empty()) return v;
  return "velkor-addons";
}

}  // namespace

ClientSettings ClientSettings::FromBuild() {
  ClientSettings s;
  s.updateMode = std::string(buildconfig::UpdateMode);
  s.cloudflareAddonsURL = std::string(buildconfig::CloudflareAddonsURL);
  s.b2AddonsURL = std::string(buildconfig::B2AddonsURL);
  s.fallbackAddonsURL = std::string(buildconfig::FallbackAddonsURL);
  s.b2AuthorizeURL = std::string(buildconfig::B2AuthorizeURL);
  return s;
}

bool IsValidRegistryID(std::string_view id) {
  // "." and ".." pass the character test but would change the path instead of naming a folder, so
  // they are refused by name. "/" fails the loop, which keeps the ID to one segment.
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Client::Client(std::string keyID, std::string appKey, ClientSettings settings)
    : settings_(std::move(settings)), keyID_(std::move(keyID)), appKey_(std::move(appKey)) {
  std::string root = envValue("VELKOR_REGISTRY_URL");
  if (root.empty()) {
    root = settings_.updateMode == "b2-direct" ? settings_.b2AddonsURL : settings_.cloudflareAddonsURL;
  }
  baseURL_ = std::string(trimOneTrailingSlash(root));
  if (keyID_.empty()) keyID_ = envValue("B2_READ_KEY_ID");
  if (appKey_.empty()) appKey_ = envValue("B2_READ_APP_KEY");
}

std::shared_ptr<Client> NewClient(std::string keyID, std::string appKey, ClientSettings settings) {
  return std::make_shared<Client>(std::move(keyID), std::move(appKey), std::move(settings));
}

std::shared_ptr<Client> NewClient(std::string keyID, std::string appKey) {
  return NewClient(std::move(keyID), std::move(appKey), ClientSettings::FromBuild());
}

std::chrono::steady_clock::time_point Client::now() const {
  return settings_.clock ? settings_.clock() : std::chrono::steady_clock::now();
}

// At exactly five minutes a document already counts as stale.
bool Client::fresh(std::chrono::steady_clock::time_point fetched) const { return now() - fetched < ttl; }

// Returns a copy, so a caller keeps a matching token and address even if another thread authorises
// meanwhile.
Client::B2Auth Client::auth() const {
  std::lock_guard lock(authMutex_);
  return auth_;
}

std::string Client::getURL(std::string_view path) const {
  path = trimOneLeadingSlash(path);
  std::string_view root = trimOneTrailingSlash(baseURL_);
  // Keeps the folder from appearing twice: with a root ending in "/addons", the path
  // "addons/x/manifest.json" becomes the root plus "/x/manifest.json".
  if ((endsWith(root, "/addons") || endsWith(root, "/velkor-addons")) && path.starts_with("addons/")) {
    path.remove_prefix(std::string_view("addons/").size());
  }
  std::string out(root);
  out += '/';
  out += path;
  return out;
}

Result<void> Client::authorizeB2() {
  if (keyID_.empty() || appKey_.empty()) return {};
  logger::Info("Authorizing Backblaze B2 account for private addons...");

  http::Request req;
  req.url = buildconfig::GetB2AuthorizeURL(settings_.b2AuthorizeURL);
  req.basicAuth = std::make_pair(keyID_, appKey_);
  req.timeout = requestTimeout;
  req.connectTimeout = connectTimeout;
  req.firstByteTimeout = firstByteTimeout;
  req.maxBody = settings_.maxAuthBytes;
  auto resp = http::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) {
    return std::unexpected(errorf(ErrorKind::Http, "failed to authorize B2 for addons: status {}", resp->status));
  }
  auto doc = json::parse(resp->body);
  if (!doc) return std::unexpected(doc.error());

  B2Auth fresh;
  try {
    json::get(*doc, "authorizationToken", fresh.authToken);
    if (auto api = doc->find("apiInfo"); api != doc->end() && api->is_object()) {
      if (auto storage = api->find("storageApi"); storage != api->end() && storage->is_object()) {
        json::get(*storage, "downloadUrl", fresh.downloadURL);
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what(), ErrorKind::Parse);
  }
  fresh.downloadURL = std::string(trimOneTrailingSlash(fresh.downloadURL));

  // Both members change together: readers copy the pair under the same lock.
  std::lock_guard lock(authMutex_);
  auth_ = std::move(fresh);
  return {};
}

template <class Answer, class Attempt>
Result<Answer> Client::send(std::string_view path, bool cdnMode, const Attempt& attempt) {
  const B2Auth pair = auth();
  http::Request req;
  req.timeout = requestTimeout;
  req.connectTimeout = connectTimeout;
  req.firstByteTimeout = firstByteTimeout;
  if (!cdnMode && !pair.downloadURL.empty()) {
    req.url = pair.downloadURL + "/file/" + bucketName() + "/" + std::string(trimOneLeadingSlash(path));
  } else {
    req.url = getURL(path);
  }
  if (!cdnMode && !pair.authToken.empty()) req.headers.emplace_back("Authorization", pair.authToken);
  return attempt(std::move(req));
}

template <class Answer, class Attempt>
Result<Answer> Client::route(std::string_view path, const Attempt& attempt) {
  const bool cdnMode = buildconfig::IsCloudflareCDN(settings_.updateMode);
  const bool useB2 = !cdnMode && !keyID_.empty() && !appKey_.empty();

  if (useB2 && auth().authToken.empty()) {
    if (auto r = authorizeB2(); !r) return std::unexpected(r.error());
  }

  auto first = send<Answer>(path, cdnMode, attempt);

  // The one fallback: only for the built-in CDN root, never for an overridden one.
  if ((!first || first->status >= 400) && cdnMode && baseURL_ == settings_.cloudflareAddonsURL) {
    std::string_view rel = trimOneLeadingSlash(path);
    if (rel.starts_with("addons/")) rel.remove_prefix(std::string_view("addons/").size());
    http::Request req;
    req.timeout = requestTimeout;
    req.connectTimeout = connectTimeout;
    req.firstByteTimeout = firstByteTimeout;
  req.connectTimeout = connectTimeout;
  req.firstByteTimeout = firstByteTimeout;
    req.url = std::string(trimOneTrailingSlash(settings_.fallbackAddonsURL)) + "/" + std::string(rel);
    auto second = attempt(std::move(req));
    if (second) return second;
  }

  if (!first) return first;

  if ((first->status == 401 || first->status == 403) && useB2) {
    if (auto r = authorizeB2(); !r) return std::unexpected(r.error());
    return send<Answer>(path, cdnMode, attempt);
  }
  return first;
}

Result<http::Response> Client::get(std::string_view path, size_t maxBody) {
  return route<http::Response>(path, [maxBody](http::Request req) {
    req.maxBody = maxBody;
    return http::Do(req);
  });
}

Result<provider::DownloadedFile> Client::getToFile(std::string_view path, const Context* ctx) {
  return route<provider::DownloadedFile>(path, [this, ctx](http::Request req) {
    req.ctx = ctx;
    return provider::streamToFile(std::move(req), "velkor", settings_.maxArchiveBytes, crypto::Hash::SHA256);
  });
}

Result<std::shared_ptr<const RegistryIndex>> Client::FetchIndex() {
  std::lock_guard lock(indexMutex_);
  if (index_ && fresh(indexTime_)) return index_;

  logger::Info("Fetching Velkor registry index...");
  auto resp = get("index.json", settings_.maxIndexBytes);
  if (!resp) return failWrap("failed to fetch registry index: ", resp.error());
  if (resp->status != 200) {
    return std::unexpected(errorf(ErrorKind::Http, "registry index returned status: {}", resp->status));
  }
  auto idx = json::decode<RegistryIndex>(resp->body);
  if (!idx) return failWrap("failed to decode registry index: ", idx.error(), ErrorKind::Parse);

  index_ = std::make_shared<const RegistryIndex>(std::move(*idx));
  indexTime_ = now();
  return index_;
}

Result<std::shared_ptr<const RegistryAddonManifest>> Client::FetchAddonManifest(const std::string& id) {
  // The ID becomes a path below the root: it must stay one plain segment.
  if (!IsValidRegistryID(id)) {
    return std::unexpected(errorf(ErrorKind::InvalidArgument, "invalid registry addon ID: {:?}", text::quoted(id)));
  }
  {
    std::lock_guard lock(cacheMutex_);
    if (auto it = cache_.find(id); it != cache_.end() && fresh(cacheTime_[id])) return it->second;
  }

  logger::Debugf("Fetching addon manifest for {}...", id);
  auto resp = get(id + "/manifest.json", settings_.maxManifestBytes);
  if (!resp) return failWrap(fmt::format("failed to fetch addon manifest for {}: ", text::quoted(id)), resp.error());
  if (resp->status != 200) {
    return std::unexpected(
        errorf(ErrorKind::Http, "addon manifest for {} returned status: {}", text::quoted(id), resp->status));
  }
  auto m = json::decode<RegistryAddonManifest>(resp->body);
  if (!m) return failWrap(fmt::format("failed to decode addon manifest for {}: ", text::quoted(id)), m.error(), ErrorKind::Parse);

  auto doc = std::make_shared<const RegistryAddonManifest>(std::move(*m));
  std::lock_guard lock(cacheMutex_);
  cache_[id] = doc;
  cacheTime_[id] = now();
  return doc;
}

Result<std::shared_ptr<const RegistryVersionManifest>> Client::FetchVersionManifest(const std::string& path) {
  {
    std::lock_guard lock(versionCacheMutex_);
    if (auto it = versionCache_.find(path); it != versionCache_.end() && fresh(versionCacheTime_[path])) {
      return it->second;
    }
  }

  logger::Debugf("Fetching version manifest from {}...", path);
  auto resp = get(path, settings_.maxManifestBytes);
  if (!resp) return failWrap("failed to fetch version manifest: ", resp.error());
  if (resp->status != 200) {
    return std::unexpected(errorf(ErrorKind::Http, "version manifest returned status: {}", resp->status));
  }
  auto m = json::decode<RegistryVersionManifest>(resp->body);
  if (!m) return failWrap("failed to decode version manifest: ", m.error(), ErrorKind::Parse);

  auto doc = std::make_shared<const RegistryVersionManifest>(std::move(*m));
  std::lock_guard lock(versionCacheMutex_);
  versionCache_[path] = doc;
  versionCacheTime_[path] = now();
  return doc;
}

Result<provider::DownloadedFile> Client::FetchArchive(const std::string& path, const Context* ctx) {
  logger::Infof("Downloading archive from {}...", path);
  // The body goes to disk as it arrives; a transfer that breaks off or runs
  // past the limit is a transport error of the request itself.
  auto got = getToFile(path, ctx);
  if (!got) return failWrap("failed to download archive: ", got.error());
  if (got->status != 200) {
    return std::unexpected(errorf(ErrorKind::Http, "download archive returned status: {}", got->status));
  }
  return got;
}

Result<fs::OwnedTempFile> Client::DownloadArchive(const std::string& path) {
  auto got = FetchArchive(path);
  if (!got) return std::unexpected(got.error());
  return std::move(got->file);
}

Result<std::string> Client::Download(const std::string& path) {
  auto file = DownloadArchive(path);
  if (!file) return std::unexpected(file.error());
  auto bytes = fs::readFile(file->path(), settings_.maxArchiveBytes);
  if (!bytes) return failWrap("failed to read archive response body: ", bytes.error());
  return bytes;
}

// Each lock is released before the next is taken, so waiting here for an index fetch in progress
// does not block the manifest caches. Documents already handed out stay alive through their shared
// pointers.
void Client::ClearCache() {
  {
    std::lock_guard lock(indexMutex_);
    index_.reset();
    indexTime_ = {};
  }
  {
    std::lock_guard lock(cacheMutex_);
    cache_.clear();
    cacheTime_.clear();
  }
  {
    std::lock_guard lock(versionCacheMutex_);
    versionCache_.clear();
    versionCacheTime_.clear();
  }
}

}  // namespace velkor::registry
