// The arguments that show the page in Microsoft Edge as a window of its own:
// app mode (no tabs, no address bar; the page's title and icon) over a
// user-data folder of Velkor's own, so the window is not a tab of the
// user's browser session and the profile's first-run pages never show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::desktop::windows {

// Where the window should open (the configuration's window fields, given to
// the shell at start); Edge otherwise places it as its profile remembers.
struct WindowPlacement {
  std::optional<std::pair<int, int>> size;      // width, height
  std::optional<std::pair<int, int>> position;  // x, y
  bool maximized = false;
};

// `address` is the page's address with the run's token; `userDataDir` the
// profile folder (UTF-8).
std::vector<std::string> edgeAppArguments(std::string_view address, std::string_view userDataDir,
                                          const WindowPlacement& placement = {});

}  // namespace velkor::desktop::windows
