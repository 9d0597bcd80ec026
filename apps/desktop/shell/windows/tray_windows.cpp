#include "shell/windows/tray_windows.h"

#include <shellapi.h>
#include <shobjidl.h>

#include "notify/notify.h"
#include "platform/win32.h"

namespace velkor::desktop::windows {

namespace {

using platform::win32::widen;
using platform::win32::windowsError;

constexpr const wchar_t* kWindowClass = L"VelkorTrayWindow";
constexpr UINT kQuitRequest = WM_APP + 2;
constexpr UINT kIconID = 1;
constexpr UINT_PTR kTickTimer = 1;

// The error of a failed window call. Some fail without setting a last error
// (code 0, whose system text would read "The operation completed
// successfully"), e.g. when no window station or graphics driver exists.
Error windowCallError(std::string_view what) {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return Error(std::string(what) + ": the system gave no reason");
  return windowsError(what, code);
}

ATOM registerClass(WNDPROC proc) {
  static const ATOM atom = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

}  // namespace

TrayAction trayAction(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Another program asks this one to end (the installer, before it replaces
  // the program's files): the same as "Quit", never a bare DestroyWindow
  // that would leave the program running without its icon.
  if (msg == WM_CLOSE) return TrayAction::Quit;
  if (msg == WM_COMMAND) {
    if (LOWORD(wparam) == kTrayOpen) return TrayAction::Open;
    if (LOWORD(wparam) == kTrayQuit) return TrayAction::Quit;
    return TrayAction::None;
  }
  if (msg != kTrayCallback) return TrayAction::None;
  // Version 4 of the icon: the event in the low word of lparam. A click also
  // sends the plain mouse messages, which are left alone.
  switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:
      return TrayAction::Menu;
    case NIN_SELECT:
    case NIN_KEYSELECT:
      return TrayAction::Open;
    default:
      return TrayAction::None;
  }
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayActions actions) {
  if (registerClass(&TrayIcon::windowProc) == 0) {
    return fail(windowCallError("failed to register the notification-area window"));
  }
  std::unique_ptr<TrayIcon> icon(new TrayIcon(std::move(actions)));
  // A top-level window that is never shown (a message-only window would not
  // hear that Explorer restarted).
  icon->hwnd_ = CreateWindowExW(0, kWindowClass, L"Velkor", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), icon.get());
  if (icon->hwnd_ == nullptr) {
    return fail(windowCallError("failed to create the notification-area window"));
  }
  icon->taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (icon->actions_.tick) SetTimer(icon->hwnd_, kTickTimer, kTrayTickMs, nullptr);
  icon->addIcon();
  return icon;
}

TrayIcon::~TrayIcon() {
  if (hwnd_ == nullptr) return;
  KillTimer(hwnd_, kTickTimer);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kIconID;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

void TrayIcon::addIcon() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kIconID;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayCallback;
  // The program's own icon (resource 1), else the system's.
  nid.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (nid.hIcon == nullptr) nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wcscpy_s(nid.szTip, L"Velkor");
  shown_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  if (shown_) {
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
  }
}

void TrayIcon::requestQuit() { PostMessageW(hwnd_, kQuitRequest, 0, 0); }

void TrayIcon::showMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kTrayOpen, L"Open Velkor");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kTrayQuit, L"Quit");
  SetMenuDefaultItem(menu, kTrayOpen, FALSE);
  POINT pt{};
  GetCursorPos(&pt);
  // Without being the foreground window the menu would not close when the
  // user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, pt.x, pt.y, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK TrayIcon::windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* created = static_cast<TrayIcon*>(cs->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    // CreateWindowExW has not returned yet: the messages of the creation
    // (this one first, whose default answer lets the creation go on) need
    // the handle now.
    if (created != nullptr) created->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->handle(msg, wparam, lparam);
}

LRESULT TrayIcon::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
    addIcon();
    return 0;
  }
  switch (trayAction(msg, wparam, lparam)) {
    case TrayAction::Open:
      if (actions_.open) actions_.open();
      return 0;
    case TrayAction::Quit:
      if (actions_.quit) actions_.quit();
      return 0;
    case TrayAction::Menu:
      showMenu();
      return 0;
    case TrayAction::None:
      break;
  }
  switch (msg) {
    case kTrayCallback:
    case WM_COMMAND:
      return 0;
    case kQuitRequest:
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      if (wparam == kTickTimer && actions_.tick) actions_.tick();
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wparam, lparam);
  }
}

void runMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

Result<void> setAppUserModelID() {
  const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(widen(notify::AppID).c_str());
  if (FAILED(hr))
    return fail(windowsError("failed to set the application id", static_cast<unsigned long>(hr)));
  return {};
}

}  // namespace velkor::desktop::windows
