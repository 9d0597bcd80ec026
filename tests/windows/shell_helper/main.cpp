// A helper program of the Windows shell tests, in two roles:
//
//   velkor_shell_helper --hand-over <id> <arguments...>
//       a second start of the program: finds the instance <id> running,
//       hands it the arguments and exits 0 (1 when the hand-over failed, 3
//       when it found no instance running and so became the first).
//
//   msedge.exe <arguments...>      (this program copied under Edge's name)
//       a stand-in for Microsoft Edge: fetches the address of its --app=
//       argument and writes its arguments, one a line, and then the line
//       "fetched <status> <body>" (UTF-8) to the file that the environment
//       variable VELKOR_FAKE_EDGE_RECORD names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "shell/windows/single_instance_windows.h"

namespace {

using velkor::platform::win32::narrow;

std::string fetch(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048], extra[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return "fetched 0 bad address";
  std::string out = "fetched 0 no answer";
  HINTERNET session = WinHttpOpen(L"velkor-fake-msedge", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  const std::wstring target = std::wstring(path) + extra;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr,
                                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                 : nullptr;
  if (request &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    char buf[4096];
    DWORD n = 0;
    while (WinHttpReadData(request, buf, sizeof buf, &n) && n > 0) body.append(buf, n);
    out = "fetched " + std::to_string(status) + " " + body;
  }
  for (HINTERNET h : {request, connection, session}) {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  return out;
}

int fakeEdge(int argc, wchar_t** argv) {
  wchar_t record[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableW(L"VELKOR_FAKE_EDGE_RECORD", record, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return 2;
  std::string text;
  std::wstring address;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    text += narrow(a) + "\n";
    if (a.starts_with(L"--app=")) address = a.substr(6);
  }
  text += address.empty() ? "fetched 0 no address" : fetch(address);
  text += "\n";
  // Written whole and then renamed, so the test never reads half of it.
  const std::wstring partial = std::wstring(record) + L".partial";
  FILE* f = _wfopen(partial.c_str(), L"wb");
  if (f == nullptr) return 2;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}

int handOver(int argc, wchar_t** argv) {
  const std::string id = narrow(argv[2]);
  auto lock = velkor::desktop::InstanceLock::acquire(id);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message().c_str());
    return 1;
  }
  if (*lock) return 3;
  std::vector<std::string> args;
  for (int i = 3; i < argc; ++i) args.push_back(narrow(argv[i]));
  wchar_t cwd[MAX_PATH * 4];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  auto r = velkor::desktop::InstanceLock::handOver(id, args, narrow(std::wstring(cwd, n)));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--hand-over") return handOver(argc, argv);
  return fakeEdge(argc, argv);
}
