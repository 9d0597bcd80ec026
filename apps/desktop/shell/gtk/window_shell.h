// Window mode: a GTK 3 window with a WebKitGTK view showing the page.
//
// The page's files come from the custom scheme app:// (app://velkor/...);
// calls arrive through the script message handler "velkor" and run on
// worker threads; replies and events go back through evaluated script
// (window.__velkorReply / window.__velkorEvent) on the main thread. Every
// GTK call happens on the main thread: calls from other threads are handed
// over to it.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.h"

namespace velkor::desktop {

class WindowShell : public Shell {
 public:
  // The window, or null when no display can be opened. Main thread only.
  // `onClosed` runs (main thread) once the window is gone.
  static std::unique_ptr<WindowShell> create(const ShellOptions& options, ShellHooks& hooks,
                                             std::function<void()> onClosed);
  ~WindowShell() override;

  // Sets the WebKit settings that exist only as environment variables, for
  // this program and its WebKit processes (never for programs it starts for
  // the user). Call at start, before other threads run.
  static void prepareEnvironment();

  // Runs the start-up hook, then loads the page and shows the window.
  void start();
  // Closes the window as if the user did (the before-close hook runs).
  void close();

  std::string mode() const override { return "window"; }
  bool nativeDialogs() const override { return true; }
  void emit(const Event& event) override;
  void setSize(int width, int height) override;
  void setPosition(int x, int y) override;
  void maximise() override;
  std::optional<WindowGeometry> geometry() override;
  void showAndRaise() override;
  void setTheme(Theme theme) override;
  Result<std::string> dialog(DialogKind kind, const DialogOptions& options,
                             const std::optional<std::string>& typed) override;
  Result<void> openURL(const std::string& url) override;
  Result<void> openFolder(const std::string& path) override;

  struct Impl;

 private:
  explicit WindowShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::desktop
