/*
 * Builds the browser's arguments as plain, unquoted elements; commandLine quotes them later, so no
 * quotes belong here.
 */
#include "shell/windows/edge_arguments.h"

namespace velkor::desktop::windows {

std::vector<std::string> edgeAppArguments(std::string_view address, std::string_view userDataDir,
                                          const WindowPlacement& placement) {
  std::vector<std::string> args{
      "--app=" + std::string(address),
      "--user-data-dir=" + std::string(userDataDir),
      // A new profile would otherwise open with the welcome pages and ask
      // to become the default browser.
      "--no-first-run",
      "--no-default-browser-check",
  };
  // A size counts only when both numbers are positive: 1200 and 800 give "--window-size=1200,800",
  // 0 and 800 give nothing. The position has no such test, since coordinates are negative on a
  // screen left of or above the main one.
  if (placement.size && placement.size->first > 0 && placement.size->second > 0) {
    args.push_back("--window-size=" + std::to_string(placement.size->first) + "," +
                   std::to_string(placement.size->second));
  }
  if (placement.position) {
    args.push_back("--window-position=" + std::to_string(placement.position->first) + "," +
                   std::to_string(placement.position->second));
  }
  if (placement.maximized) args.push_back("--start-maximized");
  return args;
}

}  // namespace velkor::desktop::windows
