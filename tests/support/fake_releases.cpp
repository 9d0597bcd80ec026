/*
 * Answers HTTP requests from an in-memory table of files. A handler reduces the request to its raw
 * path, logs it, checks a prefix or credentials where the host has them, and hands the rest of the
 * path to FakeFiles::serve. The test thread fills the table and reads the log while server threads
 * use both, so FakeFiles guards them with one mutex. The constructors register their routes before
 * starting the server, and tests may add or replace files afterwards.
 */
#include "support/fake_releases.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "provider/velkor/sha256.h"

namespace velkor::testing {

using Json = nlohmann::ordered_json;

// Replaces the whole entry, including an earlier cut, so cut() has to come after put() for the
// same path.
void FakeFiles::put(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mu_);
  files_[path] = File{std::move(body), status, std::nullopt};
}

void FakeFiles::cut(const std::string& path, std::size_t after) {
  std::lock_guard lock(mu_);
  files_[path].cutAfter = after;
}

// Returns a copy, so the caller can go on using the file without the lock while a test replaces
// it.
std::optional<FakeFiles::File> FakeFiles::find(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void FakeFiles::log(FakeHit hit) {
  std::lock_guard lock(mu_);
  hits_.push_back(std::move(hit));
}

std::vector<FakeHit> FakeFiles::hits() const {
  std::lock_guard lock(mu_);
  return hits_;
}

// The path must equal the stored key exactly; nothing is decoded or normalised here.
void FakeFiles::serve(const std::string& path, httplib::Response& res) const {
  auto f = find(path);
  if (!f) {
    res.status = 404;
    res.set_content("{\"message\":\"404 Not Found\"}", "application/json");
    return;
  }
  res.status = f->status;
  if (!f->cutAfter) {
    res.set_content(f->body, "application/octet-stream");
    return;
  }
  // Announce the whole length, send the first bytes, then drop the connection.
  auto body = std::make_shared<std::string>(f->body);
  // A cut beyond the end is limited to the body size, which delivers the file whole. With a body
  // of 10 bytes and a cut at 4, the client is told 10 and receives 4.
  const std::size_t keep = std::min(*f->cutAfter, body->size());
  // The provider runs after serve() has returned, so the lambda shares ownership of the body. The
  // first call, at offset 0, writes the kept bytes; the next one starts at `keep` and returns
  // false, which makes httplib abort the response.
  res.set_content_provider(body->size(), "application/octet-stream",
                           [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < keep) {
                               sink.write(body->data() + offset, keep - offset);
                               return true;
                             }
                             return false;
                           });
}

std::string manifestJSON(const std::string& version, const std::vector<FakeBuild>& builds,
                         const std::string& releaseDate, const std::string& notes) {
  // Starting from an explicit object makes an empty build list come out as {} instead of null. If
  // two builds name the same platform, the later one wins.
  Json platforms = Json::object();
  for (const auto& b : builds) platforms[b.platform] = {{"filename", b.filename}, {"checksum", b.checksum}};
  Json j = {{"version", version}, {"release_date", releaseDate}, {"release_notes", notes}, {"platforms", platforms}};
  return j.dump();
}

std::string sha256Of(const std::string& data) { return registry::sha256Hex(data); }

// The port is free again once the server stops, while the URL still names it, so connections are
// refused unless another process takes that port.
std::string unreachableURL() {
  FakeServer s;
  s.start();
  std::string url = s.url();
  s.stop();
  return url;
}

namespace {
// The request-target without its query.
std::string targetPath(const httplib::Request& req) {
  // Uses the raw target because httplib decodes req.path: "/a%2Fb?x=1" gives "/a%2Fb" here, which
  // keeps an encoded slash distinct from a real one.
  std::string t = req.target;
  if (auto q = t.find('?'); q != std::string::npos) t.resize(q);
  return t;
}
}  // namespace

FakeReleaseSite::FakeReleaseSite(std::string prefix) : prefix_(std::move(prefix)) {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = targetPath(req);
    // Logged before the prefix check, so requests outside the site show up in requested() too, and
    // paths there keep the prefix.
    files_.log({path, req.get_header_value("Authorization")});
    // The added slash stops "/velkor" from also matching "/velkor2/file".
    if (!path.starts_with(prefix_ + "/")) {
      res.status = 404;
      return;
    }
    files_.serve(path.substr(prefix_.size() + 1), res);
  });
  server_.start();
}

std::vector<std::string> FakeReleaseSite::requested() const {
  std::vector<std::string> out;
  for (const auto& h : files_.hits()) out.push_back(h.path);
  return out;
}

FakeB2::FakeB2(std::string keyID, std::string appKey, std::string bucket)
    : keyID_(std::move(keyID)), appKey_(std::move(appKey)), bucket_(std::move(bucket)) {
  auto& s = server_.server();
  s.Get("/b2api/v3/b2_authorize_account", [this](const httplib::Request& req, httplib::Response& res) {
    files_.log({targetPath(req), req.get_header_value("Authorization")});
    std::lock_guard lock(mu_);
    // Counts refused attempts as well as successful ones.
    ++authorizations_;
    // A configured failure comes before the credential check, so it answers even correct keys, and
    // it stays in force for later requests.
    if (authFailure_) {
      res.status = authFailure_->first;
      res.set_content(authFailure_->second, "application/json");
      return;
    }
    const std::string expected = httplib::make_basic_authentication_header(keyID_, appKey_).second;
    if (req.get_header_value("Authorization") != expected) {
      res.status = 401;
      res.set_content("{\"code\":\"bad_auth_token\"}", "application/json");
      return;
    }
    // The download address is the announced one if a test set it, otherwise this server's own
    // "/dl", whose route is registered below.
    Json answer = {{"accountId", "acc"},
                   {"authorizationToken", token()},
                   {"apiInfo", {{"storageApi", {{"downloadUrl", announced_.value_or(downloadURL())}, {"apiUrl", server_.url()}}}}}};
    res.set_content(answer.dump(), "application/json");
  });
  s.Get("/dl/.*", [this](const httplib::Request& req, httplib::Response& res) {
    // Drops the three characters of "/dl", so "/dl/file/bucket/app.zip" is logged as
    // "/file/bucket/app.zip" and then looked up as "app.zip".
    std::string path = targetPath(req).substr(3);  // below the download address
    files_.log({path, req.get_header_value("Authorization")});
    const std::string prefix = "/file/" + bucket_ + "/";
    // The token is compared bare, without a scheme word in front. It is checked before the bucket,
    // so a bad token gets 401 even for a path that would be 404.
    if (req.get_header_value("Authorization") != token()) {
      res.status = 401;
      res.set_content("{\"code\":\"unauthorized\"}", "application/json");
      return;
    }
    if (!path.starts_with(prefix)) {
      res.status = 404;
      return;
    }
    files_.serve(path.substr(prefix.size()), res);
  });
  server_.start();
}

void FakeB2::failAuthorization(int status, std::string body) {
  std::lock_guard lock(mu_);
  authFailure_ = std::make_pair(status, std::move(body));
}

void FakeB2::announceDownloadURL(std::string url) {
  std::lock_guard lock(mu_);
  announced_ = std::move(url);
}

int FakeB2::authorizations() const {
  std::lock_guard lock(mu_);
  return authorizations_;
}

FakeGitLab::FakeGitLab(std::string project) : project_(std::move(project)) {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = targetPath(req);
    // There is no prefix to strip: keys are full server paths, so setLatestRaw() and putAsset()
    // must store them exactly as a client sends them.
    files_.log({path, req.get_header_value("Authorization")});
    files_.serve(path, res);
  });
  server_.start();
}

void FakeGitLab::setLatest(const std::string& tag, const std::string& releasedAt, const std::string& description) {
  Json j = {{"name", "Velkor " + tag},
            {"tag_name", tag},
            {"description", description},
            {"created_at", releasedAt},
            {"released_at", releasedAt},
            {"assets", {{"count", 0}, {"links", Json::array()}}}};
  setLatestRaw(j.dump(), 200);
}

void FakeGitLab::setLatestRaw(std::string body, int status) {
  std::string project;
  // The API takes the project as one path segment, so its slashes are encoded: "group/app" becomes
  // "group%2Fapp". Other characters stay as they are.
  for (char c : project_) project += c == '/' ? std::string("%2F") : std::string(1, c);
  files_.put("/api/v4/projects/" + project + "/releases/permalink/latest", std::move(body), status);
}

void FakeGitLab::putAsset(const std::string& tag, const std::string& name, std::string body, int status) {
  // Unlike the API path, the download page keeps the project's slashes plain.
  files_.put("/" + project_ + "/-/releases/" + tag + "/downloads/" + name, std::move(body), status);
}

std::vector<std::string> FakeGitLab::requested() const {
  std::vector<std::string> out;
  for (const auto& h : files_.hits()) out.push_back(h.path);
  return out;
}

}  // namespace velkor::testing
