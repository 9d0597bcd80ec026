// In-memory stand-ins for the catalogue provider and the local store, for
// tests of the layers above them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "provider/provider.h"
#include "store/local_storer.h"

namespace velkor::testing {

// Answers catalogue calls out of public fields that a test fills in beforehand, and keeps a log of
// call texts for the test to read afterwards. The log grows through record(), which locks, so
// calls from several threads may add to it. The store fake below follows the same pattern with a
// configuration, a list of installed addons and vectors a test can inspect. Neither class has a
// constructor of its own: a test creates one and assigns the fields before handing it to the layer
// above.
class FakeProvider : public provider::AddonProvider {
 public:
  std::string name = "esoui";
  std::vector<domain::ProviderInfo> providers{{"esoui", "ESOUI", false}};
  std::map<std::string, domain::AddonMetadata> addons;  // by ID
  std::map<std::string, std::string> archives;          // by ID
  std::vector<domain::Category> categories;
  std::optional<Error> categoriesError;
  // record() appends here under mu, but the field is public: read it without the lock only after
  // the threads that call the provider have finished.
  std::vector<std::string> calls;  // "GetAddon:<id>", "Download:<id>", "Search:<query>:<provider>" ...
  mutable std::mutex mu;

  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon addon) override;
  // Leaves its mark in the log and touches no other field, so addons and archives stay as the test
  // set them.
  void ClearCache() override { record("ClearCache"); }
  Result<std::string> Download(const std::string& id) override;
  Result<domain::AddonMetadata> GetAddon(const std::string& id) override;
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo p) override;
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo p) override;
  Result<std::string> GetChangeLog(const std::string& id) override;
  // Returns a copy, so a caller cannot change the field, and adds nothing to calls.
  std::vector<domain::ProviderInfo> GetProviders() override { return providers; }
  Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                         const provider::ProgressFunc& onProgress) override;
  std::string Name() const override { return name; }
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query, domain::ProviderInfo p) override;

  // Takes mu itself, and std::mutex is not recursive: a method that already holds mu would
  // deadlock by calling this.
  void record(const std::string& call) {
    std::lock_guard lock(mu);
    calls.push_back(call);
  }
};

// A store over an in-memory configuration and list of installed addons.
class FakeStore : public store::LocalStorer {
 public:
  store::Config config;
  std::optional<Error> configError;
  std::vector<domain::Addon> installed;
  std::optional<Error> listError;
  // The second half owns its text, while Install receives the archive as a view that is valid only
  // as long as the caller's buffer.
  std::vector<std::pair<domain::AddonMetadata, std::string>> installs;
  std::vector<std::string> removed;
  std::vector<domain::Addon> updated;
  // Mutable because GetConfig and ListInstalled are const and could not lock it otherwise.
  mutable std::mutex mu;

  // A fixed answer: a name given to SetActiveContext does not change it.
  std::string GetActiveContext() const override { return "Live"; }
  Result<store::Config> GetConfig() const override;
  Result<void> Install(const domain::AddonMetadata& meta, std::string_view archive) override;
  Result<std::vector<domain::Addon>> ListInstalled() const override;
  Result<void> Remove(const std::string& idOrFolder) override;
  Result<void> SaveConfig(const store::Config& cfg) override;
  Result<void> SetActiveContext(const std::string& name) override;
  Result<void> UpdateAddonMetadata(const domain::Addon& addon) override;
};

}  // namespace velkor::testing
