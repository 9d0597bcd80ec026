// Stands in for a newly published build in the self-update tests: it writes
// the path it runs from and its arguments, one per line, into the file named
// by $VELKOR_TEST_MARKER (through a temporary file and a rename, so readers
// never see half of it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* marker = std::getenv("VELKOR_TEST_MARKER");
  if (marker == nullptr) return 2;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return 3;
  self[n] = '\0';
  std::string text = std::string("exe ") + self + "\n";
  for (int i = 0; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  std::string tmp = std::string(marker) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 4;
  std::fputs(text.c_str(), f);
  if (std::fclose(f) != 0) return 5;
  return std::rename(tmp.c_str(), marker) == 0 ? 0 : 6;
}
