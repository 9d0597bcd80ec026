/*
 * Opens the page's window through openAppWindow, and finds it again among the desktop's windows to
 * raise it or read its place. showAndRaise chooses between opening and raising by the number of
 * open event streams and the time of the last opening. The wanted geometry flows into the next
 * opening, while the seen one is a sample that outlives the window. openMu_ may be held while
 * geometryMu_ is taken, so never take them the other way round.
 */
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

// TRUE goes on to the next window, FALSE stops at the first match. Other Chromium programs share
// the class name, so the title must match as well, and exactly.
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
  // Set before the attempt, so a failed opening starts the pause too.
  lastOpen_ = std::chrono::steady_clock::now();
  WindowPlacement placement;
  {
    std::lock_guard g(geometryMu_);
    placement = wanted_;
  }
  auto opened = openAppWindow(address_, search_, profile_, placement);
  if (opened) {
    logger::Info(opened->route == WindowRoute::Edge ? "Opened the window in Microsoft Edge"
                                                    : "Microsoft Edge not found, opened the default browser");
  }
  return opened;
}

void EdgeShell::showAndRaise() {
  bool recentlyOpened = false;
  {
    // This lock must end before openWindow, which takes the same non-recursive mutex.
    std::lock_guard lock(openMu_);
    recentlyOpened = lastOpen_ && std::chrono::steady_clock::now() - *lastOpen_ < kReopenPause;
  }
  // With no stream, a call 4 s after an opening only looks for the window; one after 12 s opens it
  // again.
  if (streams_.load() == 0 && !recentlyOpened) {
    if (auto r = openWindow(); !r) logger::Warn("Failed to open the window: " + r.error().message());
    return;
  }
  Found found;
  EnumWindows(findPageWindow, reinterpret_cast<LPARAM>(&found));
  if (found.hwnd == nullptr) return;
  // SetForegroundWindow does not restore a minimised window. The test matters too: SW_RESTORE
  // would shrink a maximised one.
  if (IsIconic(found.hwnd)) ShowWindow(found.hwnd, SW_RESTORE);
  SetForegroundWindow(found.hwnd);
}

void EdgeShell::setSize(int width, int height) {
  std::lock_guard lock(geometryMu_);
  wanted_.size = {width, height};
}

void EdgeShell::setPosition(int x, int y) {
  std::lock_guard lock(geometryMu_);
  wanted_.position = {x, y};
}

void EdgeShell::maximise() {
  std::lock_guard lock(geometryMu_);
  wanted_.maximized = true;
}

std::optional<WindowGeometry> EdgeShell::geometry() {
  std::lock_guard lock(geometryMu_);
  return seen_;
}

void EdgeShell::rememberGeometry() {
  Found found;
  EnumWindows(findPageWindow, reinterpret_cast<LPARAM>(&found));
  // When nothing is found, seen_ keeps its last value, which geometry() still returns after the
  // window has closed.
  if (found.hwnd == nullptr) return;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!GetWindowPlacement(found.hwnd, &wp)) return;
  // The restored rectangle, also while maximised or minimised: what the
  // window comes back to.
  const RECT& r = wp.rcNormalPosition;
  if (r.right <= r.left || r.bottom <= r.top) return;
  std::lock_guard lock(geometryMu_);
  seen_ = WindowGeometry{.width = r.right - r.left,
                         .height = r.bottom - r.top,
                         .x = r.left,
                         .y = r.top,
                         .maximized = wp.showCmd == SW_SHOWMAXIMIZED};
}

Result<std::string> EdgeShell::dialog(DialogKind kind, const DialogOptions& options,
                                      const std::optional<std::string>&) {
  return showDialog(kind, options);
}

}  // namespace velkor::desktop::windows
