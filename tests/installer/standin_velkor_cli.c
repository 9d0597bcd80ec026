// Stand-in for velkor-cli.exe in the installer's tests: prints its version,
// so a test can tell which installer's files are in place. With
// "--hold <file>" it plays a velkor-cli.exe that is still running: it creates
// <file>.ready and runs while <file> exists (at most a minute).
// Built with -DVERSION="\"1.2.3\"".
#include <windows.h>

#include <stdio.h>
#include <string.h>

#ifndef VERSION
#error "build with -DVERSION"
#endif

int main(int argc, char** argv) {
  printf("velkor-cli version %s\n", VERSION);
  fflush(stdout);
  if (argc == 3 && strcmp(argv[1], "--hold") == 0) {
    char ready[MAX_PATH + 8];
    snprintf(ready, sizeof ready, "%s.ready", argv[2]);
    FILE* f = fopen(ready, "wb");
    if (f != NULL) fclose(f);
    for (int i = 0; i < 600 && GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  }
  return 0;
}
