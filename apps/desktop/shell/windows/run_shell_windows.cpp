// RunShell on Windows: browser mode's server with the page in an Edge app
// window (run_windows.h). `--browser` opens the default browser instead of
// Edge; with VELKOR_NO_BROWSER set nothing is opened and the address is
// printed (an outside browser, such as the end-to-end runner, drives the
// page).
#include <cstdlib>

#include "shell/browser/browser_shell.h"
#include "shell/shell.h"
#include "shell/windows/run_windows.h"

namespace velkor::desktop {

namespace {

class BrowserPage : public windows::PageServer {
 public:
  explicit BrowserPage(ShellHooks& hooks) : shell_(hooks) {}
  Result<void> start() override { return shell_.start(); }
  void stop() override { shell_.stop(); }
  std::string address() const override { return shell_.address(); }
  void watchStreams(std::function<void(int)> observer, std::chrono::milliseconds ping) override {
    shell_.watchStreams(std::move(observer), ping);
  }
  Shell& shell() override { return shell_; }

 private:
  BrowserShell shell_;
};

}  // namespace

Result<void> RunShell(const ShellOptions& options, ShellHooks& hooks) {
  auto settings = windows::defaultWindowsRunSettings();
  if (!settings) return fail(settings.error());
  if (options.browser) settings->search = {.appPaths = false, .folders = {}};
  const char* noOpen = std::getenv("VELKOR_NO_BROWSER");
  settings->openWindow = noOpen == nullptr || *noOpen == '\0';
  BrowserPage page(hooks);
  return windows::runWindowsShell(options, hooks, page, *settings);
}

}  // namespace velkor::desktop
