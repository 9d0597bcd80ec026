/*
 * Stands in for an addon provider and an addon store with plain in-memory data that tests set up
 * and inspect. Provider methods first record their name and arguments, then answer from the
 * prepared addons and archives under the lock. Store methods return a prepared error or the
 * current data, and note changes in lists a test can check afterwards.
 */
#include "support/fakes.h"


namespace velkor::testing {

Result<std::optional<domain::AddonMetadata>> FakeProvider::CheckUpdate(domain::Addon addon) {
  record("CheckUpdate:" + addon.Metadata.ID);
  std::lock_guard lock(mu);
  auto it = addons.find(addon.Metadata.ID);
  // Versions are compared for equality, not order: with 2.0 installed and 1.0 offered, 1.0 is
  // still reported as an update. An unknown ID counts as no update, not as an error.
  if (it == addons.end() || it->second.Version == addon.Metadata.Version) return std::nullopt;
  return it->second;
}

Result<std::string> FakeProvider::Download(const std::string& id) {
  record("Download:" + id);
  std::lock_guard lock(mu);
  // Archives are looked up apart from the addon metadata, so an addon can be listed and still fail
  // to download.
  auto it = archives.find(id);
  if (it == archives.end()) return fail("download failed: 404");
  return it->second;
}

Result<domain::AddonMetadata> FakeProvider::GetAddon(const std::string& id) {
  record("GetAddon:" + id);
  std::lock_guard lock(mu);
  auto it = addons.find(id);
  if (it == addons.end()) return fail("addon not found: " + id, ErrorKind::NotFound);
  return it->second;
}

// The provider is only recorded; it does not filter the result.
Result<std::vector<domain::AddonMetadata>> FakeProvider::GetCatalog(domain::ProviderInfo p) {
  record("GetCatalog:" + p.ID);
  std::lock_guard lock(mu);
  std::vector<domain::AddonMetadata> out;
  for (const auto& [id, m] : addons) out.push_back(m);
  return out;
}

Result<std::vector<domain::Category>> FakeProvider::GetCategories(domain::ProviderInfo p) {
  record("GetCategories:" + p.ID);
  std::lock_guard lock(mu);
  if (categoriesError) return std::unexpected(*categoriesError);
  return categories;
}

Result<std::string> FakeProvider::GetChangeLog(const std::string& id) {
  record("GetChangeLog:" + id);
  std::lock_guard lock(mu);
  auto it = addons.find(id);
  // An unknown ID gives an empty change log, whereas GetAddon() fails with NotFound.
  return it == addons.end() ? std::string() : it->second.ChangeLog;
}

// Takes no lock itself because CheckUpdate() locks `mu` for each addon. Those calls are recorded
// too, after the "GetUpdates" entry.
Result<std::vector<domain::AddonMetadata>> FakeProvider::GetUpdates(const std::vector<domain::Addon>& installed,
                                                                     const provider::ProgressFunc& onProgress) {
  record("GetUpdates");
  std::vector<domain::AddonMetadata> out;
  int i = 0;
  for (const auto& a : installed) {
    ++i;
    // Progress is reported before the check and counts from 1, so two addons give 1 of 2, then 2
    // of 2.
    if (onProgress) onProgress(i, static_cast<int>(installed.size()), a.Metadata.Name);
    auto u = CheckUpdate(a);
    // The first test skips a failed check, the second an addon without an update.
    if (u && *u) out.push_back(**u);
  }
  return out;
}

Result<std::vector<domain::AddonMetadata>> FakeProvider::Search(const std::string& query, domain::ProviderInfo p) {
  record("Search:" + query + ":" + p.ID);
  std::lock_guard lock(mu);
  std::vector<domain::AddonMetadata> out;
  for (const auto& [id, m] : addons) {
    // An empty query would be found in every name, so it is excluded and returns nothing. Matching
    // is case-sensitive.
    if (!query.empty() && m.Name.find(query) != std::string::npos) out.push_back(m);
  }
  return out;
}

Result<store::Config> FakeStore::GetConfig() const {
  std::lock_guard lock(mu);
  if (configError) return std::unexpected(*configError);
  return config;
}

// Only logs the call with its own copy of the archive bytes; `installed` stays unchanged, so
// ListInstalled() does not show the addon.
Result<void> FakeStore::Install(const domain::AddonMetadata& meta, std::string_view archive) {
  std::lock_guard lock(mu);
  installs.emplace_back(meta, std::string(archive));
  return {};
}

Result<std::vector<domain::Addon>> FakeStore::ListInstalled() const {
  std::lock_guard lock(mu);
  if (listError) return std::unexpected(*listError);
  return installed;
}

Result<void> FakeStore::Remove(const std::string& idOrFolder) {
  std::lock_guard lock(mu);
  for (auto it = installed.begin(); it != installed.end(); ++it) {
    // Accepts both separators, so "C:\AddOns\LibX" and "/AddOns/LibX" both give the folder "LibX".
    auto slash = it->InstalledPath.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? it->InstalledPath : it->InstalledPath.substr(slash + 1);
    if (it->Metadata.ID == idOrFolder || folder == idOrFolder) {
      removed.push_back(idOrFolder);
      // Erasing invalidates the iterator, so the loop has to end here; only the first match is
      // removed.
      installed.erase(it);
      return {};
    }
  }
  return fail("addon not found with id or folder name: " + idOrFolder, ErrorKind::NotFound);
}

Result<void> FakeStore::SaveConfig(const store::Config& cfg) {
  std::lock_guard lock(mu);
  config = cfg;
  return {};
}

// The name is stored without checking that such a context exists.
Result<void> FakeStore::SetActiveContext(const std::string& name) {
  std::lock_guard lock(mu);
  config.DefaultContext = name;
  return {};
}

// Keeps the addon for the test to inspect, without changing its entry in `installed`.
Result<void> FakeStore::UpdateAddonMetadata(const domain::Addon& addon) {
  std::lock_guard lock(mu);
  updated.push_back(addon);
  return {};
}

}  // namespace velkor::testing
