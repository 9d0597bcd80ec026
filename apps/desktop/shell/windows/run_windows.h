// The Windows program's run: the single-instance rule, browser mode's server
// with the page in an Edge app window, the notification-area icon and the
// message loop, until the page is closed or "Quit" is chosen.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "shell/shell.h"
#include "shell/windows/edge_windows.h"

namespace velkor::desktop::windows {

// What the run needs of browser mode's server (shell/browser/browser_shell.h).
class PageServer {
 public:
  virtual ~PageServer() = default;
  virtual Result<void> start() = 0;
  virtual void stop() = 0;
  // The page's address with the run's token.
  virtual std::string address() const = 0;
  // As BrowserShell::watchStreams; a null observer stops the reports.
  virtual void watchStreams(std::function<void(int open)> observer, std::chrono::milliseconds ping) = 0;
  // The shell that carries the page's calls and events.
  virtual Shell& shell() = 0;
};

struct WindowsRunSettings {
  EdgeSearch search;
  std::filesystem::path profile;  // Edge's user-data folder
  // How long a page may stay away before the program ends, and how often
  // idle event streams are pinged (so a dropped one is noticed soon).
  std::chrono::milliseconds grace = std::chrono::seconds(5);
  std::chrono::milliseconds ping = std::chrono::seconds(2);
  // Whether the window is opened (not when an outside browser drives the page).
  bool openWindow = true;
};

// The defaults: the machine's Edge search and Velkor's own Edge profile.
Result<WindowsRunSettings> defaultWindowsRunSettings();

// Runs until the program ends. A later start hands `options.args` to the
// running instance and returns at once (no error: the process exits 0).
// The hooks run as in the other shells; `secondInstance` runs on the
// single-instance pipe's thread.
Result<void> runWindowsShell(const ShellOptions& options, ShellHooks& hooks, PageServer& server,
                             const WindowsRunSettings& settings);

}  // namespace velkor::desktop::windows
