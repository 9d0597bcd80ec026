// The one interface over every source of addons (the ESOUI site, Velkor's own
// registry, and the composite and caching wrappers around them), and the
// per-provider cache folder below the user's configuration folder.
//
// Contract kept by every implementation:
// - Name returns a constant; the composite routes IDs and filters members by it.
// - GetProviders never fails and lists the sources behind the object.
// - Search returns matching entries in the source's order; an empty or blank
//   query gives an empty list (the registry alone treats it as "everything").
//   An error means the source's catalogue cannot be read.
// - GetCatalog returns every entry; GetCategories the browsable categories.
// - GetAddon returns the fullest metadata the source has; a missing or
//   unreadable addon is an error.
// - GetChangeLog returns the change log, or an empty text when there is none.
// - Download returns the bytes of the addon's installable zip archive;
//   DownloadArchive the same archive as a temporary file (what installs use:
//   a download never has to fit in memory); a transfer under way stops when
//   its `ctx` (may be null) is cancelled, with that cancellation as the error.
// - CheckUpdate returns the newer version's metadata; no update and an addon
//   this source does not know both give an absent result without error.
// - GetUpdates checks a batch in list order, calling onProgress(i, total,
//   name) before deciding each addon; it fails only when the catalogue cannot
//   be read at all.
// - ClearCache drops every cached answer (memory and disk).
// - Leaf providers ignore the ProviderInfo arguments; IsDefault is always
//   false in what providers return.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/owned_temp.h"
#include "domain/types.h"
#include "http/client.h"

namespace velkor::provider {

// Progress of a batch: 1-based position, length of the batch, addon name.
using ProgressFunc = std::function<void(int index, int total, const std::string& name)>;

class AddonProvider {
 public:
  virtual ~AddonProvider() = default;

  virtual Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon addon) = 0;
  virtual void ClearCache() = 0;
  virtual Result<std::string> Download(const std::string& id) = 0;
  // The archive in a temporary file below the provider's cache folder,
  // deleted with the object. This fallback writes what Download returns;
  // providers that talk to servers stream instead.
  virtual Result<fs::OwnedTempFile> DownloadArchive(const std::string& id, const Context* ctx = nullptr);
  virtual Result<domain::AddonMetadata> GetAddon(const std::string& id) = 0;
  virtual Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo provider) = 0;
  virtual Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo provider) = 0;
  virtual Result<std::string> GetChangeLog(const std::string& id) = 0;
  virtual std::vector<domain::ProviderInfo> GetProviders() = 0;
  // `onProgress` may be empty.
  virtual Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                                 const ProgressFunc& onProgress) = 0;
  virtual std::string Name() const = 0;
  virtual Result<std::vector<domain::AddonMetadata>> Search(const std::string& query,
                                                             domain::ProviderInfo provider) = 0;
};

// The most bytes an archive download may have; a longer body is cut off with
// an error.
inline constexpr uint64_t kMaxArchiveDownloadBytes = 512ULL << 20;

// An archive streamed to disk.
struct DownloadedFile {
  fs::OwnedTempFile file;
  long status = 0;
  uint64_t size = 0;
  std::string digest;  // lower-case hexadecimal digest of the body (streamToFile's `hash`)
};

// Streams the body of `req` into a new temporary file in
// GetProviderCacheDir(providerName)/"downloads" (temporary files of dead
// processes there are removed first), at most `limit` bytes; memory use does
// not grow with the body. The body's `hash` digest is taken as it arrives, so
// the file need not be read again to check it. The caller judges the status.
Result<DownloadedFile> streamToFile(http::Request req, std::string_view providerName,
                                    uint64_t limit = kMaxArchiveDownloadBytes,
                                    crypto::Hash hash = crypto::Hash::MD5);

// <user configuration folder>/Velkor/providers/<providerName>/cache, with "."
// as the root when the configuration folder cannot be determined. Creates
// nothing.
std::filesystem::path GetProviderCacheDir(std::string_view providerName);

// Removes the provider's cache folder with everything below it. A missing
// folder is no error.
Result<void> ClearProviderCacheDir(std::string_view providerName);

}  // namespace velkor::provider
