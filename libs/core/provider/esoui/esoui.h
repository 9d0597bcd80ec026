// The AddonProvider for the ESOUI site, over the ESOUI Client. It converts the
// site's records into the shared metadata, replaces category IDs by names
// and decides updates from the file list's versions. All caching is the
// client's; the provider holds no state or lock of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "provider/esoui/client.h"
#include "provider/provider.h"

namespace velkor::esoui {

class ESOUIProvider : public provider::AddonProvider {
 public:
  explicit ESOUIProvider(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon local) override;
  void ClearCache() override;
  Result<std::string> Download(const std::string& id) override;
  Result<fs::OwnedTempFile> DownloadArchive(const std::string& id, const Context* ctx = nullptr) override;
  Result<domain::AddonMetadata> GetAddon(const std::string& id) override;
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo provider) override;
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo provider) override;
  Result<std::string> GetChangeLog(const std::string& id) override;
  std::vector<domain::ProviderInfo> GetProviders() override;
  Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                         const provider::ProgressFunc& onProgress) override;
  std::string Name() const override { return "esoui"; }
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query,
                                                     domain::ProviderInfo provider) override;

  Client& client() { return *client_; }

 private:
  // The category map, or nothing when the category list cannot be loaded.
  std::optional<std::map<std::string, std::string>> categoryMap();
  domain::AddonMetadata convert(const APIAddon& a, const std::optional<std::map<std::string, std::string>>& cats);

  std::shared_ptr<Client> client_;
};

std::unique_ptr<ESOUIProvider> NewESOUIProvider(std::shared_ptr<Client> client);

// Replaces the category ID of `meta` and of its conflicts (recursively) by
// its name from `catMap`; nothing happens without a map.
void mapCategory(domain::AddonMetadata& meta, const std::map<std::string, std::string>* catMap);

}  // namespace velkor::esoui
