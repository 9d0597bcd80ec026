#include "shell/windows/edge_shell_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "logger/logger.h"
#include "shell/windows/dialogs_windows.h"

namespace velkor::desktop::windows {

namespace {

// A top-level window of a Chromium-based browser whose title is the
// page's ("Velkor").
struct Found {
  HWND hwnd = nullptr;
};

BOOL CALLBACK findPageWindow(HWND hwnd, LPARAM param) {
  wchar_t cls[64], title[64];
  if (GetClassNameW(hwnd, cls, 64) == 0 || wcscmp(cls, L"Chrome_WidgetWin_1") != 0) return TRUE;
  if (GetWindowTextW(hwnd, title, 64) == 0 || wcscmp(title, L"Velkor") != 0) return TRUE;
  if (!IsWindowVisible(hwnd)) return TRUE;
  reinterpret_cast<Found*>(param)->hwnd = hwnd;
  return FALSE;
}

}  // namespace

Result<OpenedWindow> EdgeShell::openWindow() {
  std::lock_guard lock(openMu_);
  lastOpen_ = std::chrono::steady_clock::now();
  auto opened = openAppWindow(address_, search_, profile_);
  if (opened) {
    logger::Info(opened->route == WindowRoute::Edge ? "Opened the window in Microsoft Edge"
                                                    : "Microsoft Edge not found, opened the default browser");
  }
  return opened;
}

void EdgeShell::showAndRaise() {
  bool recentlyOpened = false;
  {
    std::lock_guard lock(openMu_);
    recentlyOpened = lastOpen_ && std::chrono::steady_clock::now() - *lastOpen_ < kReopenPause;
  }
  if (streams_.load() == 0 && !recentlyOpened) {
    if (auto r = openWindow(); !r) logger::Warn("Failed to open the window: " + r.error().message());
    return;
  }
  Found found;
  EnumWindows(findPageWindow, reinterpret_cast<LPARAM>(&found));
  if (found.hwnd == nullptr) return;
  if (IsIconic(found.hwnd)) ShowWindow(found.hwnd, SW_RESTORE);
  SetForegroundWindow(found.hwnd);
}

Result<std::string> EdgeShell::dialog(DialogKind kind, const DialogOptions& options,
                                      const std::optional<std::string>&) {
  return showDialog(kind, options);
}

}  // namespace velkor::desktop::windows
