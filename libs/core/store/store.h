// The local store: settings in "config.json", the game contexts, and the
// installed addons of the active context's AddOns folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/config.h"
#include "store/local_storer.h"

namespace velkor::store {

// Name of the per-addon metadata file inside a managed addon folder.
inline constexpr const char* kMetadataFileName = "velkor.json";

// Sets up the process-wide configuration reader (file location, environment
// overrides, defaults) and moves a legacy settings folder into place.
Result<void> InitConfigReader();

// The base folder (user configuration folder joined with "Velkor").
Result<std::filesystem::path> BaseDir();
// The legacy folder (home joined with ".velkor"). Profiles and default local
// backups live below it ("profiles", "backups"); the migration of the
// settings file leaves them there so they stay where their readers look.
std::optional<std::filesystem::path> LegacyDir();

class LocalStore;
class NestedScan;
// Opens the store: reads the configuration, detects the AddOns folder on
// first run and activates the default context.
Result<std::shared_ptr<LocalStore>> NewLocalStore();

// Context name -> AddOns folder of every ESO installation found.
std::optional<std::map<std::string, std::string>> DetectContexts(const std::vector<std::string>& drives);
// The live server's AddOns folder, looked for in the home folder only.
Result<std::string> DetectESOAddonPath();
// Drive names ("C:") whose roots exist; empty without drive letters.
std::vector<std::string> GetAvailableDrives();

class LocalStore : public LocalStorer {
 public:
  // A store over the given folders; NewLocalStore is the usual way to open
  // one. An empty `addonPath` means no context is active.
  LocalStore(std::filesystem::path basePath, std::filesystem::path configPath, std::string addonPath = {},
             std::string activeContext = {});

  std::string GetActiveContext() const override;
  Result<Config> GetConfig() const override;
  Result<void> SaveConfig(const Config& cfg) override;
  // Reads, changes and saves the configuration under the process-wide
  // settings lock, so a concurrent save is not undone.
  Result<void> UpdateConfig(const std::function<void(Config&)>& change) override;
  Result<void> SetActiveContext(const std::string& name) override;

  Result<std::vector<domain::Addon>> ListInstalled() const override;
  Result<std::vector<domain::Addon>> ListInstalledWithNested() const override;
  Result<void> Install(const domain::AddonMetadata& meta, std::string_view archive) override;
  Result<void> InstallFile(const domain::AddonMetadata& meta, const std::filesystem::path& archive) override;
  Result<void> UpdateAddonMetadata(const domain::Addon& addon) override;
  Result<void> Remove(const std::string& idOrFolder) override;

  std::filesystem::path basePath() const { return basePath_; }
  std::filesystem::path configPath() const { return configPath_; }
  // The active context's AddOns folder; empty when none is active.
  std::string addonPath() const;

 private:
  friend Result<std::shared_ptr<LocalStore>> NewLocalStore();
  Result<Config> getConfigLocked() const;
  // The listing; with `nested`, the same walk also collects the nested addon
  // folders and their records are merged in.
  Result<std::vector<domain::Addon>> listing(NestedScan* nested) const;
  Result<void> saveConfigLocked(const Config& cfg);

  const std::filesystem::path basePath_;
  const std::filesystem::path configPath_;
  mutable std::mutex mu_;  // guards the two fields below
  std::string addonPath_;
  std::string activeContext_;
};

// Removes the staging folders that an installation killed before it finished
// left beside or inside `addonPath` (an installed copy moved aside whose
// place is empty is put back first). Staging folders of installations still
// running are left alone. Every installation calls it first.
void RecoverInstallLeftovers(const std::filesystem::path& addonPath);

// Internal steps of Install, exposed for tests.
// Unpacks `archive` into `target` as Install does (each top-level entry
// switched in one step), without metadata files.
Result<void> extractZip(std::string_view archive, const std::filesystem::path& target);
// The first path element of every entry, without duplicates, read the way
// the extraction reads the names.
Result<std::vector<std::string>> getZipTopLevelDirs(std::string_view archive);

}  // namespace velkor::store
