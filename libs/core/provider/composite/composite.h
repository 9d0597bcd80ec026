// A provider over an ordered list of providers: every call about one addon
// goes to the member that owns its ID, list calls are merged over the selected
// members. It holds no state and no lock; members are called one after the
// other on the caller's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provider/provider.h"

namespace velkor::composite {

class CompositeProvider : public provider::AddonProvider {
 public:
  explicit CompositeProvider(std::vector<std::shared_ptr<provider::AddonProvider>> providers)
      : providers_(std::move(providers)) {}

  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon addon) override;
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
  std::string Name() const override { return "composite"; }
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query,
                                                     domain::ProviderInfo provider) override;

  // The member that owns `id`, or nullptr: the text before the first ":" names
  // the owner; without a colon "velkor" when the lower-cased ID begins with
  // "velkor-", else "esoui". The first member with exactly that Name owns it.
  provider::AddonProvider* getProviderForID(std::string_view id) const;

  const std::vector<std::shared_ptr<provider::AddonProvider>>& providers() const { return providers_; }

 private:
  // Members taking part in a list call: all for an empty ID, else those whose Name equals it.
  std::vector<provider::AddonProvider*> selected(const domain::ProviderInfo& provider) const;

  std::vector<std::shared_ptr<provider::AddonProvider>> providers_;
};

std::unique_ptr<CompositeProvider> New(std::vector<std::shared_ptr<provider::AddonProvider>> providers);

}  // namespace velkor::composite
