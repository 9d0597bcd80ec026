// What an update brings, for `update --dry-run --changes`: under each addon
// the change-log sections from the installed version to the new one.
#pragma once

#include <vector>

#include "base/error.h"
#include "cli/runtime.h"
#include "domain/types.h"
#include "manager/manager.h"

namespace velkor::cli {

// Prints the updates with their change-log sections: as a table output, one
// block per addon ("NAME  INSTALLED -> NEW  (ID)" and the sections indented);
// as JSON, YAML or CSV, the update records with "installed_version" and
// "changes" ([{"version","title","text"}]). A change log that cannot be read
// is noted under its addon and makes the exit status 1.
Result<void> printUpdateChanges(Runtime& rt, manager::AddonManager& am, const std::vector<domain::Addon>& installed,
                                const std::vector<domain::AddonMetadata>& updates);

}  // namespace velkor::cli
