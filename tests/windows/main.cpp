// The test program's entry. Besides running the tests it can stand in for
// the handler of a folder or a link: the shell tests register
//   "<this program>" --record-open "<file>" "%1"
// for the current user, so that what the shell hands to the default handler
// is written to <file> instead of starting a file manager or a browser.
#include <gtest/gtest.h>

#include "console_child.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"--record-open") == 0) {
    std::FILE* f = _wfopen(argv[2], L"wb");
    if (f == nullptr) return 2;
    std::fputws(argv[3], f);
    std::fclose(f);
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--console-child") == 0) return velkor::wintest::consoleChild(argv[2]);
  // GoogleTest wants narrow arguments; the flags it reads are ASCII.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring w(argv[i]);
    args.emplace_back(w.begin(), w.end());
  }
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  int n = argc;
  testing::InitGoogleTest(&n, ptrs.data());
  return RUN_ALL_TESTS();
}
