// Stand-in for velkor-cli.exe in the installer's tests: prints its version,
// so a test can tell which installer's files are in place.
// Built with -DVERSION="\"1.2.3\"".
#include <stdio.h>

#ifndef VERSION
#error "build with -DVERSION"
#endif

int main(void) {
  printf("velkor-cli version %s\n", VERSION);
  return 0;
}
