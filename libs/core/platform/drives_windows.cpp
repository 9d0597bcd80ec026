// Drive roots on Windows.
#include <system_error>

#include "platform/drives.h"

namespace velkor::platform {

std::vector<std::string> availableDrives() {
  std::vector<std::string> out;
  for (char x = 'A'; x <= 'Z'; ++x) {
    std::error_code ec;
    std::string root = std::string(1, x) + ":\\";
    if (std::filesystem::exists(root, ec)) out.push_back(std::string(1, x) + ":");
  }
  return out;
}

std::vector<std::filesystem::path> extraAddonFolderCandidates(const std::filesystem::path&, const std::string&) {
  return {};
}

}  // namespace velkor::platform
