// velkor.exe: hands the command line, as UTF-8, to the program's start. A
// program of the GUI subsystem (no console window), entered through wmain
// so that non-ASCII arguments (a link, a path) arrive whole.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/win32.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(velkor::platform::win32::narrow(argv[i]));
  return velkor::desktop::run(args);
}
