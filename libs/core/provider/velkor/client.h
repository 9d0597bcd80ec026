// The registry client: reads Velkor's addon registry, a tree of static JSON
// documents and zip archives in a B2 bucket, normally through the CDN in
// front of it. Documents are cached in memory for five minutes; the client can
// authorise against B2 to read a private bucket and falls back to a second
// public root when the CDN fails.
//
// Any thread may use a client. Locks: `indexMutex_` is held across the whole
// index fetch; the two manifest locks only while their maps are read or
// written; `authMutex_` only while the token pair is copied or replaced. No two
// of the three cache locks are ever held together; `authMutex_` is taken last
// and never held while anything else is locked or fetched.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/owned_temp.h"
#include "http/client.h"
#include "provider/provider.h"
#include "provider/velkor/models.h"

namespace velkor::registry {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Where the client goes. `FromBuild()` takes the build settings of package
// buildconfig; tests point every address at fake servers and may supply a
// clock to let cached documents age.
struct ClientSettings {
  std::string updateMode;           // the build's update mode ("cloudflare", "b2-direct")
  std::string cloudflareAddonsURL;  // default root in CDN mode; also decides whether the fallback applies
  std::string b2AddonsURL;          // default root in direct mode
  std::string fallbackAddonsURL;    // second public root tried once in CDN mode
  std::string b2AuthorizeURL;       // B2 authorisation address ($VELKOR_B2_AUTH_URL overrides it)
  Clock clock;                      // steady_clock::now when empty
  // Largest answers taken, counted after content decoding (a small gzip body
  // can expand to gigabytes). The index lists every addon of the registry
  // (some KiB per hundred addons); an addon manifest lists its versions and a
  // version manifest holds one change log, a few KiB each.
  size_t maxIndexBytes = 32u << 20;
  size_t maxManifestBytes = 4u << 20;  // addon and version manifests
  size_t maxAuthBytes = 1u << 20;      // the B2 authorisation answer
  // Archives are streamed to a file below the registry's cache folder, at
  // most this long.
  uint64_t maxArchiveBytes = provider::kMaxArchiveDownloadBytes;

  static ClientSettings FromBuild();
};

class Client {
 public:
  // Every cached document lives this long after its fetch.
  static constexpr std::chrono::minutes ttl{5};
  // Overall limit of every request.
  static constexpr std::chrono::seconds requestTimeout{15};
  // Within it: a host that has not taken the connection, or has sent no byte
  // of its answer, within this long is given up.
  static constexpr std::chrono::seconds connectTimeout{10};
  static constexpr std::chrono::seconds firstByteTimeout{10};

  // See NewClient.
  Client(std::string keyID, std::string appKey, ClientSettings settings);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The index of all addons (cached). Errors: "failed to fetch registry index: %w",
  // "registry index returned status: %d", "failed to decode registry index: %w".
  Result<std::shared_ptr<const RegistryIndex>> FetchIndex();
  // The manifest of one addon, by its registry ID without prefix (cached). An ID
  // that is not a single path segment of letters, digits, "-", "_" and "." is
  // refused before any request.
  Result<std::shared_ptr<const RegistryAddonManifest>> FetchAddonManifest(const std::string& id);
  // A version manifest at a path below the root (cached by the path as given).
  Result<std::shared_ptr<const RegistryVersionManifest>> FetchVersionManifest(const std::string& path);
  // An archive below the root, streamed into a temporary file in the
  // registry's cache folder (deleted with the object); never cached. Errors:
  // "failed to download archive: %w" (transport failures, a body past
  // `maxArchiveBytes`), "download archive returned status: %d".
  Result<fs::OwnedTempFile> DownloadArchive(const std::string& path);
  // The same download with the SHA-256 digest of its body (taken as it
  // arrived), for checking against the published one.
  Result<provider::DownloadedFile> FetchArchive(const std::string& path, const Context* ctx = nullptr);
  // The same archive's bytes, read back from that file.
  Result<std::string> Download(const std::string& path);
  // Drops every cached document; the B2 token stays valid.
  void ClearCache();

  // The longest archive a download takes.
  uint64_t maxArchiveBytes() const { return settings_.maxArchiveBytes; }
  // The registry root in use, without a trailing "/".
  const std::string& baseURL() const { return baseURL_; }
  // The address of a path below the root: one leading "/" of the path is
  // removed, and a leading "addons/" too when the root ends in "/addons" or
  // "/velkor-addons".
  std::string getURL(std::string_view path) const;

  // The door to the network for documents: the answer at `path`, its body
  // kept in memory up to `maxBody` bytes (a longer one is a transport error of
  // kind TooLarge, "answer is larger than the limit of ..."). Any status is an
  // answer; callers judge it. Archives take `getToFile`; both go through the
  // same CDN fallback, B2 authorisation and one re-authorisation after
  // 401/403.
  Result<http::Response> get(std::string_view path, size_t maxBody);
  // The answer at `path` with its body streamed into a temporary file, at
  // most `maxArchiveBytes` long, and the body's SHA-256 digest. Every attempt (fallback, repeat after a new
  // authorisation) starts a file of its own; the file of the answer returned
  // is the only one kept.
  Result<provider::DownloadedFile> getToFile(std::string_view path, const Context* ctx = nullptr);
  // Authorises the key pair against B2 and stores the token and download
  // address as one pair. Without a key pair it does nothing.
  Result<void> authorizeB2();

 private:
  struct B2Auth {
    std::string authToken;
    std::string downloadURL;  // without a trailing "/"
  };
  B2Auth auth() const;
  std::chrono::steady_clock::time_point now() const;
  bool fresh(std::chrono::steady_clock::time_point fetched) const;
  // One attempt at `path` with the token pair in force at the time, through
  // `attempt` (which sends the request and takes the body).
  template <class Answer, class Attempt>
  Result<Answer> send(std::string_view path, bool cdnMode, const Attempt& attempt);
  // The routing shared by `get` and `getToFile`; Answer has a `status`.
  template <class Answer, class Attempt>
  Result<Answer> route(std::string_view path, const Attempt& attempt);

  ClientSettings settings_;
  std::string baseURL_;
  std::string keyID_;
  std::string appKey_;

  mutable std::mutex authMutex_;
  B2Auth auth_;

  std::mutex indexMutex_;
  std::shared_ptr<const RegistryIndex> index_;
  std::chrono::steady_clock::time_point indexTime_{};

  std::mutex cacheMutex_;
  std::map<std::string, std::shared_ptr<const RegistryAddonManifest>> cache_;
  std::map<std::string, std::chrono::steady_clock::time_point> cacheTime_;

  std::mutex versionCacheMutex_;
  std::map<std::string, std::shared_ptr<const RegistryVersionManifest>> versionCache_;
  std::map<std::string, std::chrono::steady_clock::time_point> versionCacheTime_;
};

// A client over the registry root ($VELKOR_REGISTRY_URL when not empty, else
// buildconfig::GetAddonsURL(), one trailing "/" removed). An empty keyID or
// appKey is replaced by $B2_READ_KEY_ID / $B2_READ_APP_KEY. Nothing is fetched;
// never fails.
std::shared_ptr<Client> NewClient(std::string keyID, std::string appKey);
// The same over explicit settings (the root default follows settings.updateMode).
std::shared_ptr<Client> NewClient(std::string keyID, std::string appKey, ClientSettings settings);

// Whether `id` can name an addon in the registry: a non-empty text of ASCII
// letters, digits, "-", "_" and ".", other than "." and "..".
bool IsValidRegistryID(std::string_view id);

}  // namespace velkor::registry
