// What the addon manager's changes record in the change history before they
// start: the places each change touches and the addons it concerns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "domain/types.h"
#include "history/history.h"
#include "store/local_storer.h"

namespace velkor::manager {

// An installation about to put `meta` from `archive` into the AddOns folder:
// "install", "update" (another version was installed) or "reinstall" (the
// same version), the archive's folders and those the addon has now.
struct InstallPlan {
  std::string operation = "install";
  std::vector<history::Target> targets;
  history::AddonChange change;
  bool pinned = false;  // the installed copy is pinned: the new one stays pinned
};
InstallPlan planInstall(store::LocalStorer& storer, const std::string& id, const domain::AddonMetadata& meta,
                        const std::filesystem::path& archive);

// The folders Remove(id) takes (every folder carrying the ID, else the one
// folder of that name) and, with `removeSavedVars`, the SavedVariables files.
struct RemovePlan {
  std::vector<history::Target> targets;
  std::vector<history::AddonChange> addons;
};
RemovePlan planRemove(store::LocalStorer& storer, const std::string& id, bool removeSavedVars);

// The metadata files of the given installed folders (linking, relinking).
std::vector<history::Target> metadataTargets(const std::vector<std::string>& folders);

}  // namespace velkor::manager
