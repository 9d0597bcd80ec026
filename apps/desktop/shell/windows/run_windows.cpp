/*
 * Carries the program from start to end on one thread. It takes the instance lock, starts the
 * server, adds the tray icon, listens for later starts, watches the page's streams and opens the
 * window, then blocks in the message loop. Both the tray's quit action and the page watcher end
 * that loop through the same function, after which the parts are taken down in a fixed order.
 */
#include "shell/windows/run_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <iostream>
#include <memory>

#include "logger/logger.h"
#include "platform/win32.h"
#include "shell/windows/edge_shell_windows.h"
#include "shell/windows/page_watch.h"
#include "shell/windows/single_instance_windows.h"
#include "shell/windows/tray_windows.h"

namespace velkor::desktop::windows {

namespace {

std::string currentFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    // On success the count leaves out the terminating null; when the buffer is too small it is the
    // size needed with the null, so a count below the buffer's size means the path fitted.
    if (n < buf.size()) return platform::win32::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

}  // namespace

Result<WindowsRunSettings> defaultWindowsRunSettings() {
  WindowsRunSettings s;
  s.search = defaultEdgeSearch();
  auto profile = edgeUserDataDir();
  if (!profile) return fail(profile.error());
  s.profile = *profile;
  return s;
}

Result<void> runWindowsShell(const ShellOptions& options, ShellHooks& hooks, PageServer& server,
                             const WindowsRunSettings& settings) {
  // Before any window: the toasts are tied to this id.
  if (auto r = setAppUserModelID(); !r) logger::Warn(r.error().message());

  std::unique_ptr<InstanceLock> lock;
  // An error is only logged and the run goes on without a lock; a null lock means another instance
  // holds it, and this start ends before it has a server or window.
  if (auto l = InstanceLock::acquire(options.instanceID); !l) {
    logger::Warn("Single-instance lock unavailable: " + l.error().message());
  } else if (!*l) {
    return InstanceLock::handOver(options.instanceID, options.args, currentFolder());
  } else {
    lock = std::move(*l);
  }

  // The thread's message queue exists from here on, so the end can be
  // posted to it from any thread.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD loopThread = GetCurrentThreadId();

  if (auto r = server.start(); !r) return fail(r.error());
  EdgeShell edge(server.shell(), server.address(), settings.search, settings.profile);
  if (hooks.startup) hooks.startup(edge);

  std::unique_ptr<TrayIcon> tray;
  // Holds `tray` by reference because the icon is created after this. A message to the tray's
  // window still arrives while its menu runs a message loop of its own.
  auto quit = [&tray, loopThread] {
    if (tray) {
      tray->requestQuit();
    } else {
      PostThreadMessageW(loopThread, WM_QUIT, 0, 0);
    }
  };
  if (auto t = TrayIcon::create({.open = [&edge] { edge.showAndRaise(); },
                                     .quit = quit,
                                     .tick = [&edge] { edge.rememberGeometry(); }}); !t) {
    logger::Warn("No notification-area icon: " + t.error().message());
  } else {
    tray = std::move(*t);
  }

  // Listening begins after the startup hook, so `secondInstance` cannot run before it.
  if (lock) {
    auto r = lock->listen([&hooks](std::vector<std::string> args, std::string cwd) {
      if (hooks.secondInstance) hooks.secondInstance(args, cwd);
    });
    if (!r) logger::Warn("Single-instance pipe unavailable: " + r.error().message());
  }

  auto watcher = std::make_unique<PageCloseWatcher>(settings.grace, [quit] {
    logger::Info("The page was closed");
    quit();
  });
  server.watchStreams(
      [&edge, w = watcher.get()](int open) {
        edge.streamsChanged(open);
        w->streamsChanged(open);
      },
      settings.ping);

  if (settings.openWindow) {
    if (auto r = edge.openWindow(); !r) logger::Warn("Failed to open the window: " + r.error().message());
  } else {
    // The address carries the run's token: it goes to the terminal, never to the log.
    std::cout << "Velkor is running in browser mode. Open this address in your browser:\n"
              << server.address() << "\n";
    std::cout.flush();
  }

  runMessageLoop();
  edge.rememberGeometry();  // when the loop ended by "Quit", the window may still be there

  // The observer keeps a bare pointer to the watcher, so it is removed first. Destroying the
  // watcher joins its thread, whose callback reads `tray`, so the icon goes last.
  server.watchStreams(nullptr, settings.ping);
  watcher.reset();
  lock.reset();  // no more hand-overs while the backend closes
  if (hooks.beforeClose) (void)hooks.beforeClose();
  server.stop();
  if (hooks.shutdown) hooks.shutdown();
  tray.reset();
  return {};
}

}  // namespace velkor::desktop::windows
