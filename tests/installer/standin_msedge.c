// Stand-in for Microsoft Edge in the installer's tests of the real
// velkor.exe: velkor.exe opens its page in Edge's app mode, and this program,
// registered as msedge.exe, records the command line it was given (the
// page's address with its token) as one line "edge <argument>..." in the
// file named by VELKOR_STANDIN_LOG, then ends without opening the page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmdline, int show) {
  (void)instance;
  (void)prev;
  (void)cmdline;
  (void)show;
  wchar_t logPath[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"VELKOR_STANDIN_LOG", logPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t line[8192];
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  size_t len = (size_t)swprintf(line, 8192, L"edge");
  for (int i = 1; argv != NULL && i < argc && len < 7000; ++i) {
    len += (size_t)swprintf(line + len, 8192 - len, L" %ls", argv[i]);
  }
  LocalFree(argv);
  char buf[16384];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, buf, (int)sizeof buf - 2, NULL, NULL);
  if (bytes <= 0) return 1;
  buf[bytes - 1] = '\n';
  FILE* f = _wfopen(logPath, L"ab");
  if (f == NULL) return 1;
  fwrite(buf, 1, (size_t)bytes, f);
  fclose(f);
  return 0;
}
