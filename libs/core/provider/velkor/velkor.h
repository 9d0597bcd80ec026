// The AddonProvider for Velkor's own registry. It maps the registry documents
// to the shared metadata, gives every registry addon the "velkor:" prefix,
// verifies every downloaded archive against the published SHA-256 digest and
// reports an update whenever the registry's version differs from the
// installed one. All caching and locking is the client's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "provider/provider.h"
#include "provider/velkor/client.h"

namespace velkor::registry {

inline constexpr std::string_view kVelkorPrefix = "velkor:";

// "velkor:" + id unless id already begins with it.
std::string ensureVelkorID(std::string_view id);
// id without one leading "velkor:".
std::string cleanID(std::string_view id);

class VelkorProvider : public provider::AddonProvider {
 public:
  explicit VelkorProvider(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon local) override;
  void ClearCache() override;
  // The archive of the addon's current version, streamed to a temporary file
  // and kept only when the file's SHA-256 digest equals the published one
  // (hexadecimal in either case).
  Result<fs::OwnedTempFile> DownloadArchive(const std::string& id, const Context* ctx = nullptr) override;
  // The bytes of that verified archive.
  Result<std::string> Download(const std::string& id) override;
  Result<domain::AddonMetadata> GetAddon(const std::string& id) override;
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo provider) override;
  // The categories of the index; "Utility" alone when the index cannot be read.
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo provider) override;
  Result<std::string> GetChangeLog(const std::string& id) override;
  std::vector<domain::ProviderInfo> GetProviders() override;
  Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                         const provider::ProgressFunc& onProgress) override;
  std::string Name() const override { return "velkor"; }
  // An empty query matches every entry; otherwise the lower-cased query must be
  // part of the lower-cased name, ID or description.
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query,
                                                     domain::ProviderInfo provider) override;

  Client& client() { return *client_; }

  domain::AddonMetadata indexToAddonMetadata(const RegistryAddon& entry) const;
  domain::AddonMetadata manifestToAddonMetadata(const RegistryAddonManifest& manifest,
                                                const RegistryVersionManifest* version) const;

 private:
  std::shared_ptr<Client> client_;
};

std::unique_ptr<VelkorProvider> NewVelkorProvider(std::shared_ptr<Client> client);

}  // namespace velkor::registry
