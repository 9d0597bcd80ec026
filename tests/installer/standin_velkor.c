// Stand-in for velkor.exe in the installer's tests: a GUI program that keeps
// the window a running Velkor keeps (class "VelkorTrayWindow") and records in
// the file named by VELKOR_STANDIN_LOG what happened to it, one line each:
//   started <version> [<argument>...]
//   closed <version>      (WM_CLOSE arrived; the program ends)
//   ignored <version>     (WM_CLOSE arrived while <log>.hang exists: the
//                          program plays a Velkor that does not answer)
// Built with -DVERSION="\"1.2.3\"".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#ifndef VERSION
#error "build with -DVERSION"
#endif
#define WIDEN2(x) L##x
#define WIDEN(x) WIDEN2(x)

static wchar_t logPath[MAX_PATH];

static void record(const wchar_t* line) {
  if (logPath[0] == L'\0') return;
  FILE* f = _wfopen(logPath, L"ab");
  if (f == NULL) return;
  // UTF-8, one write per line so that lines of two processes never mix.
  char buf[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, buf, (int)sizeof buf - 2, NULL, NULL);
  if (n > 0) {
    buf[n - 1] = '\n';
    fwrite(buf, 1, (size_t)n, f);
  }
  fclose(f);
}

static int hanging(void) {
  wchar_t hang[MAX_PATH + 8];
  swprintf(hang, sizeof hang / sizeof hang[0], L"%ls.hang", logPath);
  return GetFileAttributesW(hang) != INVALID_FILE_ATTRIBUTES;
}

static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) {
    if (hanging()) {
      record(L"ignored " WIDEN(VERSION));
      return 0;
    }
    record(L"closed " WIDEN(VERSION));
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmdline, int show) {
  (void)prev;
  (void)cmdline;
  (void)show;
  DWORD n = GetEnvironmentVariableW(L"VELKOR_STANDIN_LOG", logPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) logPath[0] = L'\0';

  wchar_t line[4096];
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  size_t len = (size_t)swprintf(line, 4096, L"started %ls", WIDEN(VERSION));
  for (int i = 1; argv != NULL && i < argc && len < 3000; ++i) {
    len += (size_t)swprintf(line + len, 4096 - len, L" %ls", argv[i]);
  }
  LocalFree(argv);

  WNDCLASSEXW wc = {0};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"VelkorTrayWindow";
  if (RegisterClassExW(&wc) == 0) return 1;
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Velkor", WS_OVERLAPPED, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  if (hwnd == NULL) return 1;
  // Recorded once the window exists: a test that saw this line can close it.
  record(line);

  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(hwnd);
  return 0;
}
