// A scripted AddonProvider for the composite and catalogue tests: fixed
// answers, switchable failures and a record of every call.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "provider/provider.h"

namespace velkor::testing {

// The script fields that are plain vectors have no lock, so set them before other threads use the
// provider. The counters and switches are atomic and the record is guarded by a mutex, so calls
// may come from many threads at once.
class ScriptedProvider : public provider::AddonProvider {
 public:
  explicit ScriptedProvider(std::string name) : name_(std::move(name)) {}

  // ---- script ----
  std::vector<domain::AddonMetadata> catalog;
  std::vector<domain::AddonMetadata> searchResults;
  std::vector<domain::Category> categories;
  std::vector<domain::AddonMetadata> updates;  // answered by GetUpdates
  std::vector<domain::ProviderInfo> infos;
  std::atomic<bool> fail{false};               // every fallible call fails
  std::atomic<bool> failCatalog{false};        // only GetCatalog fails
  std::chrono::milliseconds catalogDelay{0};

  // ---- record ----
  std::atomic<int> catalogCalls{0}, searchCalls{0}, clearCalls{0};
  // Returns a copy taken under the lock. GetCatalog, GetCategories, GetProviders and GetUpdates do
  // not appear in it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Holds one inner list for each GetUpdates call, with the IDs in the order received.
  std::vector<std::vector<std::string>> updateGroups() const {
    std::lock_guard lock(mu_);
    return updateGroups_;
  }

  // Reports an update for whatever it is given, without comparing versions; only the ID and the
  // provider name are filled in.
  Result<std::optional<domain::AddonMetadata>> CheckUpdate(domain::Addon addon) override {
    // Noted before the failure switch is read, so failed calls are on record too.
    note("CheckUpdate " + addon.Metadata.ID);
    if (fail) return failure();
    domain::AddonMetadata m;
    m.ID = addon.Metadata.ID;
    m.ProviderName = name_;
    return std::optional<domain::AddonMetadata>(m);
  }
  void ClearCache() override {
    ++clearCalls;
    note("ClearCache");
  }
  Result<std::string> Download(const std::string& id) override {
    note("Download " + id);
    if (fail) return failure();
    // The provider name and the ID in the answer let a test see who was asked and for what.
    return name_ + " archive of " + id;
  }
  Result<domain::AddonMetadata> GetAddon(const std::string& id) override {
    note("GetAddon " + id);
    if (fail) return failure();
    domain::AddonMetadata m;
    m.ID = id;
    m.ProviderName = name_;
    return m;
  }
  // Ignores the filter and returns the whole list, so any filtering a test sees was done by the
  // caller.
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo) override {
    ++catalogCalls;
    // Sleeps without holding the mutex, after the call was counted, so overlapping fetches each
    // show up in the counter.
    if (catalogDelay.count() > 0) std::this_thread::sleep_for(catalogDelay);
    if (fail || failCatalog) return failure();
    return catalog;
  }
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo) override {
    if (fail) return failure();
    return categories;
  }
  Result<std::string> GetChangeLog(const std::string& id) override {
    note("GetChangeLog " + id);
    if (fail) return failure();
    return "log of " + id;
  }
  std::vector<domain::ProviderInfo> GetProviders() override { return infos; }
  Result<std::vector<domain::AddonMetadata>> GetUpdates(const std::vector<domain::Addon>& installed,
                                                         const provider::ProgressFunc& onProgress) override {
    std::vector<std::string> ids;
    for (size_t i = 0; i < installed.size(); ++i) {
      // Positions start at 1. Progress is reported for the whole group even when the call then
      // fails.
      if (onProgress) onProgress(static_cast<int>(i) + 1, static_cast<int>(installed.size()), installed[i].Metadata.Name);
      ids.push_back(installed[i].Metadata.ID);
    }
    {
      std::lock_guard lock(mu_);
      updateGroups_.push_back(ids);
    }
    if (fail) return failure();
    // The scripted list is returned whatever was installed.
    return updates;
  }
  std::string Name() const override { return name_; }
  // The query is recorded but does not affect the result.
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query, domain::ProviderInfo) override {
    ++searchCalls;
    note("Search " + query);
    if (fail) return failure();
    return searchResults;
  }

 private:
  // With the name "velkor" the message reads "velkor is down", which tells a test whose error came
  // through.
  std::unexpected<Error> failure() const { return std::unexpected(Error(name_ + " is down", ErrorKind::Network)); }
  void note(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }

  std::string name_;
  // Mutable because the const readers of the record have to lock it too.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::vector<std::string>> updateGroups_;
};

// Builds metadata with four fields set and the rest at their defaults. It is inline because more
// than one test source includes this header.
inline domain::AddonMetadata meta(std::string id, std::string name, std::string author, std::string provider) {
  domain::AddonMetadata m;
  m.ID = std::move(id);
  m.Name = std::move(name);
  m.Author = std::move(author);
  m.ProviderName = std::move(provider);
  return m;
}

}  // namespace velkor::testing
