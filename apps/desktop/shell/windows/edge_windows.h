// The window of the Windows program: Microsoft Edge in app mode over the
// browser-mode server (shell/windows/edge_arguments.h), else the user's
// default browser.
//
// Edge is looked for where Windows itself finds it, the App Paths entry
// "msedge.exe" of the current user and then of the machine (its own view,
// then the 32-bit programs' view), and then in
// the folders it installs into: <Program Files (x86)>, <Program Files> and
// the user's local application-data folder, each followed by
// Microsoft\Edge\Application\msedge.exe. An entry or folder whose msedge.exe
// does not exist is passed over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shell/windows/edge_arguments.h"

namespace velkor::desktop::windows {

struct EdgeSearch {
  bool appPaths = true;                        // the App Paths entries (user, then machine)
  std::vector<std::filesystem::path> folders;  // <folder>\Microsoft\Edge\Application\msedge.exe
};

// The search described above.
EdgeSearch defaultEdgeSearch();
std::optional<std::filesystem::path> findEdge(const EdgeSearch& search);

// Velkor's own Edge profile: <local application data>\Velkor\Edge.
Result<std::filesystem::path> edgeUserDataDir();

enum class WindowRoute { Edge, DefaultBrowser };

struct OpenedWindow {
  WindowRoute route = WindowRoute::DefaultBrowser;
  std::filesystem::path edge;  // the program started (Edge route)
};

// Opens `address` (http://127.0.0.1:<port>/?token=...) as an app window of
// the Edge that `search` finds, with `userDataDir` as its profile; without
// one (or when it cannot be started) in the default browser through the
// shell. The address is never logged: it carries the run's token.
// `placement` goes to Edge (the default browser places its windows itself).
Result<OpenedWindow> openAppWindow(const std::string& address, const EdgeSearch& search,
                                   const std::filesystem::path& userDataDir, const WindowPlacement& placement = {});

}  // namespace velkor::desktop::windows
