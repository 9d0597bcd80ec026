#include "cli/commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/context.h"

namespace velkor::cli {

Result<void> report(Runtime& rt, const Error& error) {
  rt.PrintError(error);
  return {};
}

std::string bracketList(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " ")); }

// The command tree, in the order the commands are attached (help lists them
// alphabetically); the root provides "help" and "completion" itself.
void registerCommands(Root& root) {
  registerAddonCommands(root);
  registerBackupCommands(root);
  registerContextCommands(root);
  registerProtocolCommands(root);
}

}  // namespace velkor::cli
