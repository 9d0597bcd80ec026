// The Windows program's presence while its window is a browser's: an icon in
// the notification area with the menu "Open Velkor" and "Quit" (a click on
// the icon opens too), owned by a hidden window (class "VelkorTrayWindow")
// that also ends the program's message loop. WM_CLOSE to that window is
// "Quit": the installer closes a running Velkor that way. And the application id that lets the program's toasts show.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace velkor::desktop::windows {

struct TrayActions {
  std::function<void()> open;  // "Open Velkor", or a click on the icon
  std::function<void()> quit;  // "Quit"
  std::function<void()> tick;  // every kTrayTickMs while the icon exists (may be empty)
};

inline constexpr UINT kTrayTickMs = 2000;

// The menu's commands (WM_COMMAND identifiers of the hidden window).
inline constexpr unsigned kTrayOpen = 1;
inline constexpr unsigned kTrayQuit = 2;
// The message the icon sends to the hidden window.
inline constexpr UINT kTrayCallback = WM_APP + 1;

// What a message to the hidden window asks for.
enum class TrayAction { None, Open, Quit, Menu };
TrayAction trayAction(UINT msg, WPARAM wparam, LPARAM lparam);

class TrayIcon {
 public:
  // Makes the hidden window and adds the icon. The actions run on the
  // calling thread, which must run the message loop (runMessageLoop).
  static Result<std::unique_ptr<TrayIcon>> create(TrayActions actions);
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether the notification area took the icon (it may be missing: a
  // desktop without one, or Explorer restarting; the icon is added again
  // when Explorer comes back).
  bool shown() const { return shown_; }
  HWND window() const { return hwnd_; }
  // Ends runMessageLoop on the icon's thread. Any thread.
  void requestQuit();

 private:
  explicit TrayIcon(TrayActions actions) : actions_(std::move(actions)) {}
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void addIcon();
  void showMenu();

  TrayActions actions_;
  HWND hwnd_ = nullptr;
  UINT taskbarCreated_ = 0;
  bool shown_ = false;
};

// Pumps the calling thread's messages until the loop is asked to end.
void runMessageLoop();

// Sets the process's explicit AppUserModelID to the toasts' application id
// (notify::AppID), so Windows ties the toasts to this program. Call at
// start, before any window exists.
Result<void> setAppUserModelID();

}  // namespace velkor::desktop::windows
