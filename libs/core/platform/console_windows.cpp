#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/console_windows.h"

namespace velkor::platform {

namespace {
HANDLE consoleOf(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  // A console handle answers GetConsoleMode; a pipe or file does not (the
  // C library's isatty also says yes for the NUL device).
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

// How many bytes at the end of `s` begin a UTF-8 sequence that is not
// complete yet (0 to 3).
size_t incompleteTail(const std::string& s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

class ConsoleStreamBuf : public std::streambuf {
 public:
  explicit ConsoleStreamBuf(HANDLE h) : h_(h) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return put(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override { return put(s, static_cast<size_t>(n)) ? n : 0; }
  int sync() override { return 0; }

 private:
  bool put(const char* s, size_t n) {
    pending_.append(s, n);
    const size_t keep = incompleteTail(pending_);
    const size_t ready = pending_.size() - keep;
    bool ok = true;
    if (ready > 0) {
      const int wn = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(ready), nullptr, 0);
      std::wstring w(static_cast<size_t>(wn), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(ready), w.data(), wn);
      const wchar_t* p = w.data();
      DWORD left = static_cast<DWORD>(w.size());
      while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(h_, p, left, &written, nullptr) || written == 0) {
          ok = false;
          break;
        }
        p += written;
        left -= written;
      }
      pending_.erase(0, ready);
    }
    return ok;
  }

  HANDLE h_;
  std::string pending_;
};

UINT g_oldOutputCp = 0;

void restoreOutputCp() {
  if (g_oldOutputCp != 0) SetConsoleOutputCP(g_oldOutputCp);
}
}  // namespace

bool isTerminal(int fd) { return consoleOf(fd) != nullptr; }

size_t terminalColumns(int fd) {
  HANDLE h = consoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return 0;
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  return cols > 0 ? static_cast<size_t>(cols) : 0;
}

std::unique_ptr<std::streambuf> makeConsoleStreamBuf(void* handle) {
  return std::make_unique<ConsoleStreamBuf>(static_cast<HANDLE>(handle));
}

void useUtf8Console() {
  static bool done = false;
  if (done) return;
  done = true;
  HANDLE out = consoleOf(1);
  HANDLE err = consoleOf(2);
  if (out == nullptr && err == nullptr) return;
  // The console's code page outlives the program (it is the console's, and
  // the shell that started us shares it): the old one comes back at exit.
  const UINT old = GetConsoleOutputCP();
  if (old != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_oldOutputCp = old;
    std::atexit(restoreOutputCp);
  }
  // The buffers live as long as the streams (to the end of the program).
  if (out != nullptr) {
    std::cout.flush();
    std::cout.rdbuf(makeConsoleStreamBuf(out).release());
  }
  if (err != nullptr) {
    std::cerr.flush();
    std::cerr.rdbuf(makeConsoleStreamBuf(err).release());
  }
}

}  // namespace velkor::platform
