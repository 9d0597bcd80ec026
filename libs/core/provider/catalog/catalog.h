// A provider that keeps the whole catalogue of the provider it wraps in
// memory for a set time and answers searches and catalogue requests from
// that copy; every other call passes through unchanged.
//
// Any thread may use it: Search and GetCatalog share the read lock; a refresh
// holds the write lock across the wrapped provider's GetCatalog, so readers
// wait for it and then use the new list. Callers always receive copies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/shared_mutex.h"
#include "provider/provider.h"

namespace velkor::catalog {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class CatalogCache : public provider::AddonProvider {
 public:
  // `clock` is steady_clock::now when empty (tests pass their own).
  CatalogCache(std::shared_ptr<provider::AddonProvider> underlying, std::chrono::milliseconds ttl,
               Clock clock = {});

  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon addon) override;
  // Drops the cached catalogue, then clears the wrapped provider.
  void ClearCache() override;
  Result<std::string> Download(const std::string& id) override;
  Result<fs::OwnedTempFile> DownloadArchive(const std::string& id, const Context* ctx = nullptr) override;
  Result<domain::AddonMetadata> GetAddon(const std::string& id) override;
  // Every cached entry, or those whose ProviderName equals provider.ID; the
  // refresh error when the catalogue cannot be fetched.
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo provider) override;
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo provider) override;
  Result<std::string> GetChangeLog(const std::string& id) override;
  std::vector<domain::ProviderInfo> GetProviders() override;
  Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                         const provider::ProgressFunc& onProgress) override;
  std::string Name() const override { return "catalog-cache"; }
  // Entries whose lower-cased name or author contains every word of the
  // lower-cased query (and, for a non-empty provider.ID, from that source);
  // no word gives an empty list. When the catalogue cannot be fetched the
  // wrapped provider's live search answers instead.
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query,
                                                     domain::ProviderInfo provider) override;

  provider::AddonProvider& underlying() { return *underlying_; }

  // Makes sure a fresh catalogue is cached: present (at least one entry) and
  // fetched no more than `ttl` ago. A ttl of zero or less is never fresh.
  Result<void> ensureCatalog();

 private:
  struct Entry {
    domain::AddonMetadata meta;
    std::string lowerName;    // lower-cased once when the catalogue is stored
    std::string lowerAuthor;
  };
  bool freshLocked() const;
  std::chrono::steady_clock::time_point now() const;

  std::shared_ptr<provider::AddonProvider> underlying_;
  std::chrono::milliseconds ttl_;
  Clock clock_;

  mutable platform::SharedMutex mu_;
  std::optional<std::vector<Entry>> catalog_;
  std::chrono::steady_clock::time_point lastFetch_{};
};

std::unique_ptr<CatalogCache> New(std::shared_ptr<provider::AddonProvider> underlying,
                                  std::chrono::milliseconds ttl, Clock clock = {});

}  // namespace velkor::catalog
