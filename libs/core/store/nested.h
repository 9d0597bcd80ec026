// Addons inside addon folders. The game scans the AddOns folder up to three
// folder levels deep and loads every folder that holds a manifest named like
// the folder ("HarvestMap/Modules/HarvestMapAD/HarvestMapAD.txt"), also
// inside another addon's folder. Such a nested addon is listed as an entry of
// its own, but it comes and goes with its top-level folder: the store never
// installs, updates, links or removes it on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types.h"

namespace velkor::store {

// Folder levels below a top-level addon folder that the game looks into:
// AddOns/Top/A and AddOns/Top/A/B (three levels below AddOns).
inline constexpr int kNestedAddonLevels = 2;

// One folder below a top-level folder that holds a manifest named like it.
struct NestedFolder {
  std::string parent;    // the top-level folder's name
  std::string relative;  // its path below the top-level folder, "/"-separated
  std::string manifest;  // the manifest's file name ("<folder>.txt", else "<folder>.addon")
};

// Collects the nested addon folders from the files the listing's walk
// reports (platform::walkDirectoryNamesAndFiles).
class NestedScan {
 public:
  // A file `file` in folder `relative` below top-level folder `parent`.
  void seeFile(const std::string& parent, const std::string& relative, std::string_view file);
  // The manifest's "## AddOnVersion" of a top-level folder, for the copies rule.
  void setTopLevelVersion(const std::string& folder, std::string_view addOnVersion);

  // The folders found, ordered by parent and path.
  std::vector<NestedFolder> folders() const;
  const std::map<std::string, int64_t>& topLevelVersions() const { return topLevelVersions_; }

 private:
  std::map<std::string, NestedFolder> byPath_;  // parent + "/" + relative -> folder
  std::map<std::string, int64_t> topLevelVersions_;
};

// The number in a manifest's "## AddOnVersion" value: a non-negative whole
// number, else 0 (missing, "1.2", "r5", "-3"), as the game reads it.
int64_t ParseAddOnVersion(std::string_view raw);

// The addon record of one nested folder of AddOns folder `root`, or nothing
// when its manifest cannot be read. `keepDependency` is the listing's rule
// for declared dependencies.
std::optional<domain::Addon> NestedAddonRecord(const std::filesystem::path& root, const NestedFolder& folder,
                                               const std::function<bool(const std::string&)>& keepDependency);

// Puts the nested records after their top-level folder (by parent, then
// path) into `listed` (top-level records in name order).
void MergeNestedAddons(std::vector<domain::Addon>& listed, std::vector<domain::Addon> nested);

// Marks every copy of an addon name (folder names compared without regard to
// letter case) in the listing of AddOns folder `root` but the one the game
// loads as shadowed: the highest AddOnVersion wins; among equal ones a
// top-level folder, then the shallower copy, then the first in listing order.
// Each copy gets its AddOnVersion (top-level ones from `topLevelVersions`).
void MarkShadowedCopies(std::vector<domain::Addon>& listed, const std::filesystem::path& root,
                        const std::map<std::string, int64_t>& topLevelVersions);

}  // namespace velkor::store
