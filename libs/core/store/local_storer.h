// LocalStorer: the interface through which every other part of Velkor reaches
// the local store (settings, the installed addons of the active context).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "domain/types.h"
#include "store/config.h"

namespace velkor::store {

class LocalStorer {
 public:
  virtual ~LocalStorer() = default;

  virtual std::string GetActiveContext() const = 0;
  virtual Result<Config> GetConfig() const = 0;
  // Extracts the archive into the active AddOns folder and records `meta` in
  // each top-level folder's metadata file.
  virtual Result<void> Install(const domain::AddonMetadata& meta, std::string_view archive) = 0;
  // The same from an archive file (a download). This fallback reads the file
  // into memory; the local store reads it in place.
  virtual Result<void> InstallFile(const domain::AddonMetadata& meta, const std::filesystem::path& archive) {
    auto bytes = fs::readFile(archive);
    if (!bytes) return std::unexpected(bytes.error());
    return Install(meta, *bytes);
  }
  virtual Result<std::vector<domain::Addon>> ListInstalled() const = 0;
  // ListInstalled plus the addons the game finds inside the top-level
  // folders (status "Nested", `Parent` set), each after its top-level folder,
  // with every copy of an addon name but the one the game loads marked
  // shadowed. Only the listing that is shown uses it: installing, removing,
  // matching and update checks work on top-level folders alone. This fallback
  // knows no nested addons.
  virtual Result<std::vector<domain::Addon>> ListInstalledWithNested() const { return ListInstalled(); }
  // Removes the installed addon with this ID (every folder carrying it) or,
  // when no addon carries it as its ID, the one folder of this name.
  virtual Result<void> Remove(const std::string& idOrFolder) = 0;
  virtual Result<void> SaveConfig(const Config& cfg) = 0;
  // Reads the configuration, applies `change` and saves it. Implementations
  // serialise this against other saves so that changing one field never
  // undoes a concurrent save; this fallback does not.
  virtual Result<void> UpdateConfig(const std::function<void(Config&)>& change) {
    auto cfg = GetConfig();
    if (!cfg) return std::unexpected(cfg.error());
    change(*cfg);
    return SaveConfig(*cfg);
  }
  virtual Result<void> SetActiveContext(const std::string& name) = 0;
  virtual Result<void> UpdateAddonMetadata(const domain::Addon& addon) = 0;
};

}  // namespace velkor::store
