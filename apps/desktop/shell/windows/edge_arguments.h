// The arguments that show the page in Microsoft Edge as a window of its own:
// app mode (no tabs, no address bar; the page's title and icon) over a
// user-data folder of Velkor's own, so the window is not a tab of the
// user's browser session and the profile's first-run pages never show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::desktop::windows {

// `address` is the page's address with the run's token; `userDataDir` the
// profile folder (UTF-8).
std::vector<std::string> edgeAppArguments(std::string_view address, std::string_view userDataDir);

}  // namespace velkor::desktop::windows
