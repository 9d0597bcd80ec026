// What one command of velkor-cli works with: the opened local store with the
// "context" option applied, an AddonManager over the ESOUI provider alone,
// and the backup and profile managers over the same store.
#pragma once

#include <memory>

#include "backup/backup.h"
#include "base/error.h"
#include "history/history.h"
#include "manager/manager.h"
#include "profile/manager.h"
#include "store/store.h"

namespace velkor::cli {

class Runtime;

struct Context {
  // First, so it outlives the managers built over it.
  std::shared_ptr<store::LocalStore> Store;
  std::shared_ptr<manager::AddonManager> AddonManager;
  std::shared_ptr<backup::Manager> BackupManager;
  // Built for completeness; no command uses profiles yet.
  std::shared_ptr<profile::Manager> ProfileManager;
  // The change history of the store's contexts, shared by the managers.
  std::shared_ptr<history::Journal> History;
};

// Opens the store, makes the reader's "context" value (the --context option)
// the active context when it is set, and builds the managers. Errors:
// "failed to initialize local store: %w", "failed to set active context: %w".
// Setting the active context also saves it as the default context, so the
// override persists for later invocations.
Result<Context> InitContext(Runtime& rt);

// Fails with a message that says how to set up a context when no AddOns
// folder is active (nothing could be installed).
Result<void> requireActiveFolder(const Context& c);

// Tells the user, once, where a configuration file that could not be read
// was moved before it was saved over (on standard error).
void reportMovedConfig(Runtime& rt);

}  // namespace velkor::cli
