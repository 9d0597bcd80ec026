#include "shell/windows/edge_arguments.h"

namespace velkor::desktop::windows {

std::vector<std::string> edgeAppArguments(std::string_view address, std::string_view userDataDir) {
  return {
      "--app=" + std::string(address),
      "--user-data-dir=" + std::string(userDataDir),
      // A new profile would otherwise open with the welcome pages and ask
      // to become the default browser.
      "--no-first-run",
      "--no-default-browser-check",
  };
}

}  // namespace velkor::desktop::windows
