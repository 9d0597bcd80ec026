// The fuzz targets' expectation check: names the broken expectation before
// aborting, so a crash report says which one failed.
#pragma once

#include <cstdio>
#include <cstdlib>

#define check(ok)                                                            \
  do {                                                                       \
    if (!(ok)) {                                                             \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)
