#include "cli/commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/context.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <sstream>

namespace velkor::cli {

Result<void> report(Runtime& rt, const Error& error) {
  rt.PrintError(error);
  rt.markFailed();
  return {};
}

std::string readAnswer(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return "";
  std::istringstream words(line);
  std::string word;
  words >> word;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return word;
}

std::string bracketList(const std::vector<std::string>& items) { return fmt::format("[{}]", fmt::join(items, " ")); }

// The command tree, in the order the commands are attached (help lists them
// alphabetically); the root provides "help" and "completion" itself.
void registerCommands(Root& root) {
  registerAddonCommands(root);
  registerManageCommands(root);
  registerProfileCommands(root);
  registerBackupCommands(root);
  registerContextCommands(root);
  registerProtocolCommands(root);
  registerHistoryCommands(root);
}

}  // namespace velkor::cli
