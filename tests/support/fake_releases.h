// Fake release hosts for the self-update tests, each on its own 127.0.0.1
// server so that a test can take any one of them away:
//
//   FakeReleaseSite  a static site (the CDN "/velkor" or the legacy "/releases")
//                    serving "latest-version.json" and builds
//   FakeB2           the B2 account authorisation (checks Basic authentication)
//                    and authorised downloads "/file/<bucket>/<name>" (check the
//                    bare token in "Authorization")
//   FakeGitLab       the Releases API's latest-release permalink and the release
//                    download pages "/<project>/-/releases/<tag>/downloads/<name>"
//
// Every file can answer a status of its own or be cut off after some bytes
// (the full length is announced, then the connection closes). Every request
// is logged.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace velkor::testing {

struct FakeHit {
  std::string path;           // as requested, still percent-encoded
  std::string authorization;  // the "Authorization" header, or empty
};

// Files by path below a prefix, shared by the fakes.
class FakeFiles {
 public:
  struct File {
    std::string body;
    int status = 200;
    std::optional<std::size_t> cutAfter;  // close the connection after this many bytes
  };
  void put(const std::string& path, std::string body, int status = 200);
  void cut(const std::string& path, std::size_t after);
  std::optional<File> find(const std::string& path) const;
  void log(FakeHit hit);
  std::vector<FakeHit> hits() const;
  // Answers `res` from the file at `path` (404 when there is none).
  void serve(const std::string& path, httplib::Response& res) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, File> files_;
  std::vector<FakeHit> hits_;
};

// A manifest document: {"version","release_date","release_notes","platforms"}.
struct FakeBuild {
  std::string platform, filename, checksum;
};
std::string manifestJSON(const std::string& version, const std::vector<FakeBuild>& builds,
                         const std::string& releaseDate = "2026-12-01", const std::string& notes = "Fixes.");
// The SHA-256 digest of `data` as lower-case hexadecimal.
std::string sha256Of(const std::string& data);
// An address where nothing listens (a server that was started and stopped).
std::string unreachableURL();

class FakeReleaseSite {
 public:
  // `prefix` is the site's path, e.g. "/velkor" or "/releases".
  explicit FakeReleaseSite(std::string prefix);
  // The base link: server address + prefix.
  std::string baseURL() const { return server_.url() + prefix_; }
  // A file below the base ("latest-version.json", a build's name).
  void put(const std::string& name, std::string body, int status = 200) { files_.put(name, std::move(body), status); }
  void cut(const std::string& name, std::size_t after) { files_.cut(name, after); }
  // Paths requested below the base.
  std::vector<std::string> requested() const;
  void stop() { server_.stop(); }

 private:
  std::string prefix_;
  FakeFiles files_;
  FakeServer server_;
};

class FakeB2 {
 public:
  FakeB2(std::string keyID, std::string appKey, std::string bucket);
  std::string authorizeURL() const { return server_.url() + "/b2api/v3/b2_authorize_account"; }
  std::string downloadURL() const { return server_.url() + "/dl"; }
  std::string token() const { return "4_token-of-the-release-key"; }
  // Authorisation answers `status` with `body` instead of the account.
  void failAuthorization(int status, std::string body = "{\"code\":\"unauthorized\"}");
  // Authorisation names this download address instead of its own.
  void announceDownloadURL(std::string url);
  // A file in the bucket.
  void put(const std::string& name, std::string body, int status = 200) { files_.put(name, std::move(body), status); }
  void cut(const std::string& name, std::size_t after) { files_.cut(name, after); }
  // Authorisation requests and bucket downloads (paths below the download address).
  std::vector<FakeHit> hits() const { return files_.hits(); }
  int authorizations() const;

 private:
  std::string keyID_, appKey_, bucket_;
  mutable std::mutex mu_;
  std::optional<std::pair<int, std::string>> authFailure_;
  std::optional<std::string> announced_;
  int authorizations_ = 0;
  FakeFiles files_;
  FakeServer server_;
};

class FakeGitLab {
 public:
  explicit FakeGitLab(std::string project);
  std::string url() const { return server_.url(); }
  // The latest-release answer: a release with these fields, or a raw body and status.
  void setLatest(const std::string& tag, const std::string& releasedAt = "2026-12-02T10:00:00Z",
                 const std::string& description = "Release notes");
  void setLatestRaw(std::string body, int status);
  // A file of a release's download page.
  void putAsset(const std::string& tag, const std::string& name, std::string body, int status = 200);
  // Requested paths, still percent-encoded.
  std::vector<std::string> requested() const;
  void stop() { server_.stop(); }

 private:
  std::string project_;
  FakeFiles files_;
  FakeServer server_;
};

}  // namespace velkor::testing
