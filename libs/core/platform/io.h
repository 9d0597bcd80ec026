// The C library's descriptor calls (read, write, close, lseek) on both
// systems: <unistd.h> on Linux, <io.h> on Windows, where platform/files.h
// hands out descriptors of the same kind.
#pragma once

#if defined(_WIN32)
#include <io.h>
#include <sys/types.h>
#else
#include <unistd.h>
#endif
