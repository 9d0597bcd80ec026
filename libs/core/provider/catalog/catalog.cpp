#include "provider/catalog/catalog.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/unicode.h"
#include "logger/logger.h"

namespace velkor::catalog {

using domain::AddonMetadata;

namespace {

// Splits at runs of white space in the Unicode sense (the White_Space
// property: ASCII blanks, no-break space, ideographic space ...). Bytes that
// are not valid UTF-8 belong to the word around them.
std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t wordStart = -1;
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    // Moves i past one code point and sets c negative for ill-formed bytes, which the next line
    // therefore treats as part of a word.
    U8_NEXT(bytes, i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && wordStart >= 0) {
      // For "foo  bar" the first blank, at 3, closes the word begun at 0; the second finds no open
      // word and does nothing. "bar" is added after the loop, since no blank follows it.
      out.emplace_back(s.substr(static_cast<size_t>(wordStart), static_cast<size_t>(at - wordStart)));
      wordStart = -1;
    } else if (!space && wordStart < 0) {
      wordStart = at;
    }
  }
  if (wordStart >= 0) out.emplace_back(s.substr(static_cast<size_t>(wordStart)));
  return out;
}

}  // namespace

CatalogCache::CatalogCache(std::shared_ptr<provider::AddonProvider> underlying, std::chrono::milliseconds ttl,
                           Clock clock)
    : underlying_(std::move(underlying)), ttl_(ttl), clock_(std::move(clock)) {}

std::unique_ptr<CatalogCache> New(std::shared_ptr<provider::AddonProvider> underlying,
                                  std::chrono::milliseconds ttl, Clock clock) {
  return std::make_unique<CatalogCache>(std::move(underlying), ttl, std::move(clock));
}

std::chrono::steady_clock::time_point CatalogCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The caller must hold mu_, shared or exclusive. An empty list is never fresh, so a fetch that
// returned no entries is repeated on the next request.
bool CatalogCache::freshLocked() const {
  if (!catalog_ || catalog_->empty()) return false;
  // A lifetime of zero means "always refetch", even within one clock tick.
  return ttl_.count() > 0 && now() - lastFetch_ <= ttl_;
}

Result<void> CatalogCache::ensureCatalog() {
  {
    // The usual case needs only the shared lock. It can't be upgraded to an exclusive one, so it
    // is released first and freshness is tested again below.
    std::shared_lock lock(mu_);
    if (freshLocked()) return {};
  }
  std::unique_lock lock(mu_);
  if (freshLocked()) return {};  // another thread refreshed it meanwhile

  logger::Info("CatalogCache: fetching fresh catalog from underlying provider");
  // Runs under the exclusive lock, so threads that arrive together cause one fetch. The wrapped
  // provider must not call back into this cache's locking methods from here, or it would deadlock.
  // The caller's provider filter is not passed on; it is applied when the stored list is read.
  auto fetched = underlying_->GetCatalog(domain::ProviderInfo{});
  // lastFetch_ stays as it was too, so the next request tries again.
  if (!fetched) return std::unexpected(fetched.error());  // the previous catalogue stays

  std::vector<Entry> entries;
  entries.reserve(fetched->size());
  for (auto& m : *fetched) {
    Entry e{std::move(m), {}, {}};
    // Reads from e.meta because m has already been moved from.
    e.lowerName = unicode::toLower(e.meta.Name);
    e.lowerAuthor = unicode::toLower(e.meta.Author);
    entries.push_back(std::move(e));
  }
  const size_t n = entries.size();
  catalog_ = std::move(entries);
  // Taken after the fetch, so the time the fetch took doesn't count against the lifetime.
  lastFetch_ = now();
  logger::Infof("CatalogCache: successfully cached {} addons", n);
  return {};
}

Result<std::vector<AddonMetadata>> CatalogCache::Search(const std::string& query, domain::ProviderInfo provider) {
  if (auto r = ensureCatalog(); !r) {
    logger::Warnf("CatalogCache: failed to ensure catalog during search: {}. Falling back to underlying provider.",
                  r.error().message());
    return underlying_->Search(query, std::move(provider));
  }
  const auto words = splitWords(unicode::toLower(query));
  std::vector<AddonMetadata> out;
  if (words.empty()) return out;

  std::shared_lock lock(mu_);
  if (!catalog_) return out;
  // Match first, then copy into a list of the final size.
  std::vector<const Entry*> hits;
  bool sourceCached = provider.ID.empty();
  for (const auto& e : *catalog_) {
    if (!provider.ID.empty() && e.meta.ProviderName != provider.ID) continue;
    sourceCached = true;
    bool all = true;
    for (const auto& w : words) {
      if (e.lowerName.find(w) == std::string::npos && e.lowerAuthor.find(w) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) hits.push_back(&e);
  }
  if (!sourceCached) {
    // The chosen source gave nothing to the cache (it may have failed while
    // the others answered): its own search tells no hit from a failure.
    lock.unlock();
    return underlying_->Search(query, std::move(provider));
  }
  out.reserve(hits.size());
  for (const Entry* e : hits) out.push_back(e->meta);
  return out;
}

Result<std::vector<AddonMetadata>> CatalogCache::GetCatalog(domain::ProviderInfo provider) {
  if (auto r = ensureCatalog(); !r) return std::unexpected(r.error());
  std::vector<AddonMetadata> out;
  {
    std::shared_lock lock(mu_);
    if (catalog_) {
      out.reserve(catalog_->size());
      for (const auto& e : *catalog_) {
        if (provider.ID.empty() || e.meta.ProviderName == provider.ID) out.push_back(e.meta);
      }
    }
  }
  // Nothing cached from the chosen source: it may have failed while the
  // others answered. Asking it alone tells an empty catalogue from one that
  // cannot be fetched, whose error is then the answer.
  if (out.empty() && !provider.ID.empty()) return underlying_->GetCatalog(std::move(provider));
  return out;
}

void CatalogCache::ClearCache() {
  {
    // Waits for a refresh in progress, then drops its result. The lock is released before the
    // wrapped provider is called.
    std::unique_lock lock(mu_);
    catalog_.reset();
    lastFetch_ = {};
  }
  underlying_->ClearCache();
}

Result<std::optional<AddonMetadata>> CatalogCache::CheckUpdate(domain::Addon addon) {
  return underlying_->CheckUpdate(std::move(addon));
}
Result<std::string> CatalogCache::Download(const std::string& id) { return underlying_->Download(id); }
Result<fs::OwnedTempFile> CatalogCache::DownloadArchive(const std::string& id, const Context* ctx) {
  return underlying_->DownloadArchive(id, ctx);
}
Result<AddonMetadata> CatalogCache::GetAddon(const std::string& id) { return underlying_->GetAddon(id); }
Result<std::vector<domain::Category>> CatalogCache::GetCategories(domain::ProviderInfo provider) {
  return underlying_->GetCategories(std::move(provider));
}
Result<std::string> CatalogCache::GetChangeLog(const std::string& id) { return underlying_->GetChangeLog(id); }
std::vector<domain::ProviderInfo> CatalogCache::GetProviders() { return underlying_->GetProviders(); }
Result<std::vector<AddonMetadata>> CatalogCache::GetUpdates(const std::vector<domain::Addon>& installed,
                                                            const provider::ProgressFunc& onProgress) {
  return underlying_->GetUpdates(installed, onProgress);
}

}  // namespace velkor::catalog
