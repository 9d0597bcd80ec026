// A fake addon registry on 127.0.0.1 for tests: a registry root (CDN-like) with
// index.json, addon manifests, version manifests and zip archives; a fallback
// root; a B2 account authorisation endpoint that checks Basic authentication;
// and B2 download addresses that check the token, which can be made to expire.
// Every request is counted.
//
//   <url>/velkor-addons/<path>            the registry root
//   <url>/addons/<path>                   the fallback root
//   <url>/b2api/v3/b2_authorize_account   B2 authorisation
//   <url>/b2-<n>/file/<bucket>/<path>     authorised B2 downloads (same tree as the root);
//                                         <n> is the serial of the token the address came with
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace velkor::testing {

// A zip archive holding the given files (name -> content).
std::string makeZip(const std::map<std::string, std::string>& files);

struct FakeDependency {
  std::string name, provider, id, url, versionRequirement;
  bool optional = false;
};

struct FakeRegistryAddon {
  std::string id;  // the registry's own ID, as written into the documents
  std::string name, author, description, category, version = "1.0.0";
  int64_t lastUpdated = 1765000000000;
  int64_t releaseDate = 1765000100000;
  std::string changelog;
  std::vector<FakeDependency> dependencies;
  // Files of the archive; a single manifest when empty.
  std::map<std::string, std::string> files;
  // The published digest: the archive's real one when empty (in upper case
  // with upperCaseSHA); anything else is published as it stands.
  std::string publishedSHA256;
  bool upperCaseSHA = false;
  bool noVersions = false;            // the manifest lists no version
  bool withVersionManifest = true;    // publish the version manifest document
};

struct FakeRequest {
  std::string tree;  // "root", "fallback", "auth", "b2", "b2-mixed" (token of another address)
  std::string path;  // below the tree (for "b2": below the bucket)
  std::string authorization;
  int status = 0;
};

class FakeRegistry {
 public:
  FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  std::string url() const { return server_.url(); }
  std::string rootURL() const { return url() + "/velkor-addons"; }
  std::string fallbackRootURL() const { return url() + "/addons"; }
  std::string authURL() const { return url() + "/b2api/v3/b2_authorize_account"; }
  // The download address that the latest authorisation answer named, without
  // its trailing "/" (empty before the first authorisation).
  std::string b2DownloadURL() const;

  // ---- content ----
  // Publishes the addon's manifest, version manifest and archive, and adds it
  // to index.json (replacing an entry with the same ID). Returns the archive.
  std::string addAddon(const FakeRegistryAddon& a);
  // Puts a document at a path of the root (and B2) tree, or of the fallback tree.
  void putRoot(const std::string& path, std::string body, int status = 200);
  void putFallback(const std::string& path, std::string body, int status = 200);
  void removeRoot(const std::string& path);
  // The answer at `path` of the root tree is an endless body (chunked, 64 KiB
  // at a time); endlessBytesSent() counts what left the server.
  void putEndlessRoot(const std::string& path);
  uint64_t endlessBytesSent() const { return endlessSent_.load(); }
  // Called on the server's thread with the bytes sent so far, before each
  // chunk of an endless body.
  void onEndlessChunk(std::function<void(uint64_t)> observer);
  // The answer at `path` of the root tree declares `declared` bytes but the
  // connection closes after `body`.
  void putTruncatedRoot(const std::string& path, std::string body, size_t declared);
  // Every request to the root (not the fallback, not B2) answers this status.
  void failRoot(int status);
  // index.json as the index entries give it (after addAddon); replaced by putRoot.
  std::string indexBody() const;

  // ---- B2 ----
  void setB2Keys(std::string keyID, std::string appKey);
  void setBucket(std::string bucket);
  // The current token stops working; the next authorisation issues a new one.
  void expireToken();
  // Every B2 download is refused with 401, fresh tokens included.
  void refuseAllTokens(bool refuse);
  void setAuthStatus(int status);
  void setAuthBody(std::string body);  // replaces the normal answer
  std::string currentToken() const;

  // ---- counters ----
  std::vector<FakeRequest> requests() const;
  int count(const std::string& tree) const;
  int count(const std::string& tree, const std::string& path) const;
  void resetCounters();

 private:
  void record(FakeRequest r);
  void serveTree(const std::map<std::string, std::pair<int, std::string>>& tree, const std::string& path,
                 httplib::Response& res) const;
  void rebuildIndex();

  FakeServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> root_, fallback_;
  std::set<std::string> endless_;
  std::map<std::string, std::pair<std::string, size_t>> truncated_;
  std::atomic<uint64_t> endlessSent_{0};
  std::function<void(uint64_t)> endlessObserver_;
  std::vector<std::string> indexOrder_;
  std::map<std::string, std::string> indexEntries_;  // id -> JSON entry
  bool customIndex_ = false;
  int failRootStatus_ = 0;
  std::string keyID_ = "fake-key-id", appKey_ = "fake-app-key";
  std::string bucket_ = "velkor-addons";
  int tokenSerial_ = 0;
  std::string token_;
  bool refuseAll_ = false;
  int authStatus_ = 200;
  std::string authBody_;
  std::vector<FakeRequest> requests_;
};

}  // namespace velkor::testing
