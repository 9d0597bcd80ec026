/*
 * Opens the settings store for one command, applies the context option to it and builds the
 * managers and the change history over that single store. A command calls InitContext first; those
 * that need an addon folder then call requireActiveFolder. reportMovedConfig follows the store
 * calls here, so a notice about a moved settings file reaches the user.
 */
#include "cli/context.h"

#include <fmt/format.h>

#include <ostream>

#include "base/text.h"
#include "cli/runtime.h"
#include "provider/composite/assembly.h"
#include "store/config_reader.h"

namespace velkor::cli {

void reportMovedConfig(Runtime& rt) {
  if (auto moved = store::TakeCorruptConfigNotice()) {
    rt.err() << fmt::format(
        "Warning: the settings file could not be read and was moved aside to {}; "
        "velkor-cli started again from default settings. Copy back what you need from that file.\n",
        text::quoted(*moved));
    rt.err().flush();
  }
}

Result<void> requireActiveFolder(const Context& c) {
  if (!c.Store->addonPath().empty()) return {};
  return fail(Error(
      "no AddOns folder is active: add a context with \"velkor-cli context add <name> <AddOns folder>\" "
      "or let \"velkor-cli context auto-detect\" find the game's",
      ErrorKind::InvalidArgument));
}

Result<Context> InitContext(Runtime& rt) {
  auto opened = store::NewLocalStore();
  // Comes before the error check, so the notice is printed even when opening the store failed.
  reportMovedConfig(rt);
  if (!opened) return failWrap("failed to initialize local store: ", opened.error());
  std::shared_ptr<store::LocalStore> st = std::move(*opened);

  // An empty or missing value leaves the store's own active context in place.
  if (std::string name = rt.config().getString("context").value_or(""); !name.empty()) {
    auto set = st->SetActiveContext(name);
    reportMovedConfig(rt);
    if (!set) return failWrap("failed to set active context: ", set.error());
  }

  Context c;
  c.Store = st;
  c.AddonManager = std::make_shared<manager::AddonManager>(composite::NewCLIProvider(), st);
  c.BackupManager = std::make_shared<backup::Manager>(*st);
  c.ProfileManager = profile::NewManager(st);
  c.History = std::make_shared<history::Journal>(st, history::Journal::DefaultRoot(st->basePath()));
  // All three managers get the same journal object.
  c.AddonManager->SetHistory(c.History);
  c.BackupManager->SetHistory(c.History);
  c.ProfileManager->SetHistory(c.History);
  return c;
}

}  // namespace velkor::cli
