// The test program started again by the console tests (console.cpp), in a
// console of its own or with its output redirected: it makes its console
// UTF-8 the way velkor-cli does and writes a text in pieces that split its
// characters' bytes.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/console.h"

namespace velkor::wintest {

// "Zoë ✓ Ω", a byte that is no UTF-8 and "|", in pieces that cut "ë" and
// "✓" apart.
inline const char* const kConsolePieces[] = {"Zo\xC3", "\xAB \xE2", "\x9C", "\x93 \xCE\xA9 \xFF|"};

// Writes the pieces to standard output; in a console, also reads back what
// the console shows and writes it (UTF-16) to `report`, after the output
// code page.
inline int consoleChild(const wchar_t* report) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr) {
    // Started on a pseudo console without standard handles: its output is
    // standard output, as a terminal's program would have it.
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    _dup2(_open_osfhandle(reinterpret_cast<intptr_t>(out), _O_TEXT), 1);
  }
  DWORD mode = 0;
  const bool console = GetConsoleMode(out, &mode) != 0;
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (console) GetConsoleScreenBufferInfo(out, &before);
  platform::useUtf8Console();
  for (const char* piece : kConsolePieces) std::cout << piece << std::flush;
  if (!console) return 0;
  std::wstring shown(64, L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(out, shown.data(), static_cast<DWORD>(shown.size()), before.dwCursorPosition, &read);
  shown.resize(read);
  shown = std::to_wstring(GetConsoleOutputCP()) + L"\n" + shown;
  std::FILE* f = _wfopen(report, L"wb");
  if (f == nullptr) return 2;
  std::fwrite(shown.data(), sizeof(wchar_t), shown.size(), f);
  std::fclose(f);
  return 0;
}

}  // namespace velkor::wintest
