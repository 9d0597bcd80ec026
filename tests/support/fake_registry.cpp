/*
 * Builds zip archives in memory and serves them, with the JSON documents that describe them, from
 * a local HTTP server for tests. The constructor registers the routes, writes a first index and
 * starts the server. Test calls then change the shared maps and flags under mu_, and the handlers
 * choose their answers from them under the same lock. The root and B2 routes read one tree, the
 * fallback route another. Publishing an addon stores its documents first and rebuilds the index
 * afterwards.
 */
#include "support/fake_registry.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "provider/velkor/sha256.h"

namespace velkor::testing {

using Json = nlohmann::ordered_json;

// Writes the archive into a growable libzip buffer source, then reads that source back into a
// string. Entries follow the map's order, so they are sorted by name. Any libzip failure while
// building throws std::runtime_error.
std::string makeZip(const std::map<std::string, std::string>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_source_free(src);
    throw std::runtime_error("zip_open_from_source failed");
  }
  // zip_close and zip_discard each drop the archive's reference to the source. This extra
  // reference keeps the buffer alive so it can be read after closing, and it is why every later
  // exit frees src.
  zip_source_keep(src);
  for (const auto& [name, content] : files) {
    // libzip copies the data when freep is 0 only at close time, so keep the
    // strings alive until zip_close (they are: `files` outlives the call).
    zip_source_t* fs = zip_source_buffer(za, content.data(), content.size(), 0);
    // A successful zip_file_add hands fs to the archive. On failure it still belongs to this
    // function, so it is freed here before the archive is discarded.
    if (fs == nullptr || zip_file_add(za, name.c_str(), fs, ZIP_FL_ENC_UTF_8) < 0) {
      if (fs != nullptr) zip_source_free(fs);
      zip_discard(za);
      zip_source_free(src);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(za) < 0) {
    zip_discard(za);
    zip_source_free(src);
    throw std::runtime_error("zip_close failed");
  }
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
    out.resize(st.size);
    zip_int64_t n = zip_source_read(src, out.data(), st.size);
    // A short read trims the string to the bytes received, and a read error (-1) gives an empty
    // one.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    zip_source_close(src);
  }
  zip_source_free(src);
  return out;
}

FakeRegistry::FakeRegistry() {
  auto& s = server_.server();
  // A forced status wins over an endless body, that over a truncated one, and that over the stored
  // tree.
  s.Get(R"(/velkor-addons/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    int forced = 0;
    {
      std::lock_guard lock(mu_);
      forced = failRootStatus_;
      if (forced != 0) {
        // answered below
      } else if (endless_.contains(path)) {
        // The provider runs while the body is being sent, after this handler has released mu_. It
        // therefore holds its own copy of the observer, and the byte counter is atomic.
        res.set_chunked_content_provider("application/zip", [this, observer = endlessObserver_](
                                                                size_t, httplib::DataSink& sink) {
          static const std::string chunk(64 << 10, 'z');
          // The observer sees the total before this chunk is added: 0, then 65536, then 131072 for
          // the first endless body. The total runs on across requests.
          if (observer) observer(endlessSent_.load());
          endlessSent_ += chunk.size();
          return sink.write(chunk.data(), chunk.size());
        });
      } else if (auto t = truncated_.find(path); t != truncated_.end()) {
        // The declared size becomes the content length. With a 10-byte body declared as 100, the
        // first call sends 10 bytes and the next, at offset 10, returns false. The body is copied
        // because sending happens outside the lock.
        res.set_content_provider(t->second.second, "application/zip",
                                 [body = t->second.first](size_t offset, size_t length, httplib::DataSink& sink) {
                                   if (offset >= body.size()) return false;  // closes the connection
                                   return sink.write(body.data() + offset, std::min(length, body.size() - offset));
                                 });
      } else {
        serveTree(root_, path, res);
      }
    }
    if (forced != 0) res.status = forced;
    record({"root", path, req.get_header_value("Authorization"), res.status});
  });
  s.Get(R"(/addons/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    {
      std::lock_guard lock(mu_);
      serveTree(fallback_, path, res);
    }
    record({"fallback", path, req.get_header_value("Authorization"), res.status});
  });
  // A forced status is answered before the credentials are looked at. A replacement body still
  // needs the right credentials, and it issues no token, so the current token and serial stay as
  // they are.
  s.Get("/b2api/v3/b2_authorize_account", [this](const httplib::Request& req, httplib::Response& res) {
    std::string got = req.get_header_value("Authorization");
    {
      std::lock_guard lock(mu_);
      auto want = httplib::make_basic_authentication_header(keyID_, appKey_).second;
      if (authStatus_ != 200) {
        res.status = authStatus_;
      } else if (got != want) {
        res.status = 401;
        res.set_content(R"({"code":"unauthorized","status":401})", "application/json");
      } else if (!authBody_.empty()) {
        res.set_content(authBody_, "application/json");
      } else {
        // The serial is raised first, so the first answer carries "token-1" and an address under
        // /b2-1/. Storing the new token makes the previous one stop matching.
        token_ = "token-" + std::to_string(++tokenSerial_);
        // Each token comes with its own download address, so a request that
        // pairs a token with another token's address is seen (as "b2-mixed").
        Json body = {{"accountId", "fake"},
                     {"authorizationToken", token_},
                     {"apiInfo",
                      {{"storageApi",
                        {{"downloadUrl", url() + "/b2-" + std::to_string(tokenSerial_) + "/"}, {"apiUrl", url()}}}}}};
        res.set_content(body.dump(), "application/json");
      }
    }
    record({"auth", "", got, res.status});
  });
  // The pattern splits the address into serial, bucket (up to the next slash) and a path that may
  // itself contain slashes.
  s.Get(R"(/b2-(\d+)/file/([^/]+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string serial = req.matches[1];
    std::string bucket = req.matches[2];
    std::string path = req.matches[3];
    std::string got = req.get_header_value("Authorization");
    // For example, "token-1" sent to /b2-2/ gets 400 and is logged as "b2-mixed", so it does not
    // count under "b2". A request with no Authorization header goes on to the checks below.
    if (!got.empty() && got != "token-" + serial) {
      res.status = 400;
      record({"b2-mixed", path, got, res.status});
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (bucket != bucket_) {
        // The bucket is compared before the token, so a wrong bucket gives 404 even when the token
        // has expired.
        res.status = 404;
      } else if (refuseAll_ || token_.empty() || got != token_) {
        // The test for an empty token_ matters after expireToken: without it, a request with no
        // Authorization header would equal the cleared token and be served.
        res.status = 401;
        res.set_content(R"({"code":"expired_auth_token","status":401})", "application/json");
      } else {
        // Only the stored tree is consulted here; endless, truncated and forced root answers do
        // not apply to B2 downloads.
        serveTree(root_, path, res);
      }
    }
    record({"b2", path, got, res.status});
  });
  // Runs before the server starts, so even the first request finds an index.json, with an empty
  // addon list.
  rebuildIndex();
  server_.start();
}

// Takes no lock itself, so the caller must hold mu_ while the tree is searched. The stored status
// goes out together with the stored body, which lets a test publish an error answer with content.
void FakeRegistry::serveTree(const std::map<std::string, std::pair<int, std::string>>& tree,
                             const std::string& path, httplib::Response& res) const {
  auto it = tree.find(path);
  if (it == tree.end()) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.status = it->second.first;
  res.set_content(it->second.second, path.ends_with(".zip") ? "application/zip" : "application/json");
}

// Locks mu_, which is not recursive, so a handler must leave its own locked scope before calling
// this.
void FakeRegistry::record(FakeRequest r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
}

// The archive is built first because its digest and size go into the documents. All of that
// happens without the lock, which is taken only to store the results.
std::string FakeRegistry::addAddon(const FakeRegistryAddon& a) {
  auto files = a.files;
  // With id "foo" and no name the only entry is "foo/foo.txt"; with the name "Bar" it is
  // "Bar/Bar.txt".
  if (files.empty()) files[a.name.empty() ? a.id + "/" + a.id + ".txt" : a.name + "/" + a.name + ".txt"] =
      "## Title: " + a.name + "\n## Version: " + a.version + "\n";
  std::string zip = makeZip(files);

  std::string sha = a.publishedSHA256;
  // A digest given by the test is published unchanged, and upperCaseSHA then has no effect.
  if (sha.empty()) {
    sha = registry::sha256Hex(zip);
    if (a.upperCaseSHA) std::transform(sha.begin(), sha.end(), sha.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  const std::string versionDir = a.id + "/" + a.version;
  const std::string versionManifestPath = versionDir + "/manifest.json";
  const std::string archivePath = versionDir + "/" + a.id + ".zip";

  Json deps = Json::array();
  // Empty fields are left out of the object rather than written as empty strings, and "optional"
  // appears only when true.
  for (const auto& d : a.dependencies) {
    Json j = {{"name", d.name}};
    if (!d.provider.empty()) j["provider"] = d.provider;
    if (!d.id.empty()) j["id"] = d.id;
    if (!d.url.empty()) j["url"] = d.url;
    if (!d.versionRequirement.empty()) j["version_requirement"] = d.versionRequirement;
    if (d.optional) j["optional"] = true;
    deps.push_back(j);
  }
  Json versions = Json::array();
  // With noVersions the list is an empty array, yet latest_version still names the version and the
  // archive is still stored.
  if (!a.noVersions) {
    versions.push_back({{"version", a.version},
                        {"release_date", a.releaseDate},
                        {"manifest_url", versionManifestPath},
                        {"archive_url", archivePath},
                        {"sha256", sha}});
  }
  Json manifest = {{"schema_version", "1"},   {"id", a.id},
                   {"name", a.name},          {"author", a.author},
                   {"description", a.description}, {"category", a.category},
                   {"latest_version", a.version},   {"updated_at", a.lastUpdated},
                   {"versions", versions}};
  // The size is the real archive's, even when the published digest is not.
  Json versionManifest = {{"schema_version", "1"},
                          {"addon_id", a.id},
                          {"version", a.version},
                          {"release_date", a.releaseDate},
                          {"game_api_versions", {"101046"}},
                          {"archive_url", archivePath},
                          {"sha256", sha},
                          {"archive_size_bytes", static_cast<int64_t>(zip.size())},
                          {"changelog", a.changelog},
                          {"dependencies", deps},
                          {"unknown_member", "ignored"}};
  Json entry = {{"id", a.id},
                {"name", a.name},
                {"author", a.author},
                {"description", a.description},
                {"category", a.category},
                {"latest_version", a.version},
                {"last_updated", a.lastUpdated},
                {"manifest_url", "addons/" + a.id + "/manifest.json"}};
  {
    std::lock_guard lock(mu_);
    root_[a.id + "/manifest.json"] = {200, manifest.dump()};
    // Without this document the manifest still names its path. One stored there by an earlier call
    // stays in place.
    if (a.withVersionManifest) root_[versionManifestPath] = {200, versionManifest.dump()};
    root_[archivePath] = {200, zip};
    // Must come before the assignment below, or a new id would never enter the order list. An
    // addon published again keeps its place in the index.
    if (!indexEntries_.contains(a.id)) indexOrder_.push_back(a.id);
    indexEntries_[a.id] = entry.dump();
    // Publishing an addon ends any hand-made or removed index; the rebuild then lists every addon
    // published so far.
    customIndex_ = false;
  }
  rebuildIndex();
  return zip;
}

void FakeRegistry::rebuildIndex() {
  std::lock_guard lock(mu_);
  // Keeps an index that putRoot or removeRoot has set, including one set between addAddon's two
  // locked steps.
  if (customIndex_) return;
  Json addons = Json::array();
  for (const auto& id : indexOrder_) addons.push_back(Json::parse(indexEntries_[id]));
  Json index = {{"schema_version", "1"}, {"updated_at", "2026-12-01T10:00:00Z"}, {"addons", addons}};
  root_["index.json"] = {200, index.dump()};
}

std::string FakeRegistry::indexBody() const {
  std::lock_guard lock(mu_);
  auto it = root_.find("index.json");
  return it == root_.end() ? std::string() : it->second.second;
}

// On the root route, an endless or truncated answer registered for the same path still hides what
// is put here.
void FakeRegistry::putRoot(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  if (path == "index.json") customIndex_ = true;
  root_[path] = {status, std::move(body)};
}
void FakeRegistry::putFallback(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  fallback_[path] = {status, std::move(body)};
}
// Removing index.json keeps the entries, so the next addAddon brings back the whole index.
void FakeRegistry::removeRoot(const std::string& path) {
  std::lock_guard lock(mu_);
  if (path == "index.json") customIndex_ = true;
  root_.erase(path);
}
void FakeRegistry::putEndlessRoot(const std::string& path) {
  std::lock_guard lock(mu_);
  endless_.insert(path);
}
// Responses already under way keep the observer they started with.
void FakeRegistry::onEndlessChunk(std::function<void(uint64_t)> observer) {
  std::lock_guard lock(mu_);
  endlessObserver_ = std::move(observer);
}
void FakeRegistry::putTruncatedRoot(const std::string& path, std::string body, size_t declared) {
  std::lock_guard lock(mu_);
  truncated_[path] = {std::move(body), declared};
}
// Passing 0 restores the normal answers.
void FakeRegistry::failRoot(int status) {
  std::lock_guard lock(mu_);
  failRootStatus_ = status;
}
void FakeRegistry::setB2Keys(std::string keyID, std::string appKey) {
  std::lock_guard lock(mu_);
  keyID_ = std::move(keyID);
  appKey_ = std::move(appKey);
}
void FakeRegistry::setBucket(std::string bucket) {
  std::lock_guard lock(mu_);
  bucket_ = std::move(bucket);
}
// The serial is left alone, so the next token gets a new number and b2DownloadURL still names the
// old address until then.
void FakeRegistry::expireToken() {
  std::lock_guard lock(mu_);
  token_.clear();
}
void FakeRegistry::refuseAllTokens(bool refuse) {
  std::lock_guard lock(mu_);
  refuseAll_ = refuse;
}
// Setting 200 brings back the credential check and the normal answer.
void FakeRegistry::setAuthStatus(int status) {
  std::lock_guard lock(mu_);
  authStatus_ = status;
}
void FakeRegistry::setAuthBody(std::string body) {
  std::lock_guard lock(mu_);
  authBody_ = std::move(body);
}
std::string FakeRegistry::b2DownloadURL() const {
  std::lock_guard lock(mu_);
  return tokenSerial_ == 0 ? std::string() : url() + "/b2-" + std::to_string(tokenSerial_);
}
std::string FakeRegistry::currentToken() const {
  std::lock_guard lock(mu_);
  return token_;
}

std::vector<FakeRequest> FakeRegistry::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
int FakeRegistry::count(const std::string& tree) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const FakeRequest& r) { return r.tree == tree; }));
}
int FakeRegistry::count(const std::string& tree, const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const FakeRequest& r) { return r.tree == tree && r.path == path; }));
}
// Clears only the request log; the endless byte total and the token serial carry on.
void FakeRegistry::resetCounters() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace velkor::testing
