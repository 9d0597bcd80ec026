// Helpers for the Windows tests: temporary folders, child processes with
// their output, scoped environment variables and registry values.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#define ASSERT_OK(expr)                                                             \
  do {                                                                              \
    const auto& velkor_r_ = (expr);                                                 \
    ASSERT_TRUE(velkor_r_.has_value()) << "error: " << velkor_r_.error().message(); \
  } while (0)
#define EXPECT_OK(expr)                                                             \
  do {                                                                              \
    const auto& velkor_r_ = (expr);                                                 \
    EXPECT_TRUE(velkor_r_.has_value()) << "error: " << velkor_r_.error().message(); \
  } while (0)

namespace velkor::wintest {

namespace stdfs = std::filesystem;

// UTF-8 for test messages and comparisons; written out here so the tests
// do not lean on the conversions they test.
inline std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Removes a folder with everything in it, at any depth (the extended
// "\\?\" form reaches beyond MAX_PATH, where std::filesystem gives up).
inline void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = dir + L"\\" + name;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        removeTree(child);
      } else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(child.c_str());  // a link: only the link goes
      } else {
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// A fresh folder below the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    wchar_t buf[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buf);
    static int counter = 0;
    path_ = stdfs::path(buf) / (L"velkor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter));
    stdfs::create_directories(path_);
  }
  ~TempDir() { removeTree(LR"(\\?\)" + path_.native()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }
  stdfs::path operator/(const stdfs::path& p) const { return path_ / p; }

 private:
  stdfs::path path_;
};

struct Output {
  DWORD status = 0;
  std::string text;  // standard output and error, as the program wrote them
};

// Runs a command line, waits for it (at most a minute) and collects its output.
inline Output run(std::wstring commandLine) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  Output out;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return {~0ul, "CreatePipe failed"};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return {~0ul, "CreateProcess failed: " + std::to_string(GetLastError())};
  }
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.text.append(buf, n);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, 60000);
  GetExitCodeProcess(pi.hProcess, &out.status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return out;
}

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buf, n);
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The C runtime keeps its own copy of the environment (_wgetenv reads it).
  void set(const std::optional<std::wstring>& v) {
    SetEnvironmentVariableW(name_.c_str(), v ? v->c_str() : nullptr);
    _wputenv_s(name_.c_str(), v ? v->c_str() : L"");
  }
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A string value below HKEY_CURRENT_USER, or nullopt when there is none.
inline std::optional<std::wstring> regString(const std::wstring& key, const wchar_t* name,
                                            DWORD flags = RRF_RT_REG_SZ) {
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, flags, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf, size / sizeof(wchar_t) - 1);
}

// Waits up to `limit` for a file to appear and returns its content.
inline std::optional<std::string> waitForFile(const stdfs::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (stdfs::exists(p, ec) && stdfs::file_size(p, ec) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      FILE* f = _wfopen(p.c_str(), L"rb");
      if (f != nullptr) {
        std::string s;
        char b[1024];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        fclose(f);
        return s;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace velkor::wintest
