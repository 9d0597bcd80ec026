// The Shell of the Windows program: the page is served by browser mode
// (`page`, the shell that carries calls and events) and shown in an Edge
// app window (shell/windows/edge_windows.h); dialogs are the system's own.
//
// The window is another program's. The size, place and maximised state the
// program asks for at start go to Edge as arguments when it opens the
// window; geometry() is what the shell last saw of Edge's window of the
// page (rememberGeometry, called every few seconds while the program runs),
// since at the close the window is already gone. Raising it is a best
// effort.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "shell/shell.h"
#include "shell/windows/edge_windows.h"

namespace velkor::desktop::windows {

class EdgeShell : public Shell {
 public:
  static constexpr std::chrono::seconds kReopenPause{10};

  // `address`: the page's address with the run's token.
  EdgeShell(Shell& page, std::string address, EdgeSearch search, std::filesystem::path profile)
      : page_(page), address_(std::move(address)), search_(std::move(search)), profile_(std::move(profile)) {}

  // Opens the page's window (Edge, else the default browser).
  Result<OpenedWindow> openWindow();
  // The number of the page's open event streams, as browser mode reports it.
  void streamsChanged(int open) { streams_ = open; }

  std::string mode() const override { return "window"; }
  bool nativeDialogs() const override { return true; }
  void emit(const Event& event) override { page_.emit(event); }
  void setSize(int width, int height) override;
  void setPosition(int x, int y) override;
  void maximise() override;
  // None until the page's window was seen.
  std::optional<WindowGeometry> geometry() override;
  // Looks for Edge's window of the page and keeps its geometry. Any thread.
  void rememberGeometry();
  // With no page open: opens the window again, unless it was opened within
  // the last kReopenPause (its page may still be loading). Otherwise brings
  // Edge's window of the page to the front when it can be found.
  void showAndRaise() override;
  void setTheme(Theme) override {}
  Result<std::string> dialog(DialogKind kind, const DialogOptions& options,
                             const std::optional<std::string>& typed) override;
  Result<void> openURL(const std::string& url) override { return page_.openURL(url); }
  Result<void> openFolder(const std::string& path) override { return page_.openFolder(path); }

 private:
  Shell& page_;
  const std::string address_;
  const EdgeSearch search_;
  const std::filesystem::path profile_;
  std::atomic<int> streams_{0};
  std::mutex openMu_;  // one window opening at a time; guards lastOpen_
  std::optional<std::chrono::steady_clock::time_point> lastOpen_;
  std::mutex geometryMu_;  // guards wanted_ and seen_
  WindowPlacement wanted_;
  std::optional<WindowGeometry> seen_;
};

}  // namespace velkor::desktop::windows
