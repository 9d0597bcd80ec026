// The check of an AddOns folder a user names for a game context (the setup
// wizard, the settings screen): it must exist, or be one that may be created
// because it sits directly in the game's documents folder.
#pragma once

#include <string>

#include "base/error.h"

namespace velkor::store {

struct AddonFolderCheck {
  std::string path;      // as given, without surrounding white space
  bool exists = false;   // an existing folder
  bool canCreate = false;  // missing, but CreateAddonFolder may make it
  // Empty when the folder can be used as it is; otherwise why not:
  //   "no folder given"
  //   "the folder must be given as a full path: <path>"
  //   "not a folder: <path>"
  //   "folder does not exist: <path>"
  std::string problem;
};

// Never creates anything. A missing folder can be created when it is named
// "AddOns" (any letter case) and its parent exists and is the game's
// documents folder: one holding "AddOnSettings.txt" or "SavedVariables", or
// one directly inside a folder named "Elder Scrolls Online".
AddonFolderCheck CheckAddonFolder(const std::string& path);

// Creates the folder (that one level only) when CheckAddonFolder allows it.
// Errors: the check's problem when it does not; "failed to create <path>:
// <cause>".
Result<void> CreateAddonFolder(const std::string& path);

}  // namespace velkor::store
