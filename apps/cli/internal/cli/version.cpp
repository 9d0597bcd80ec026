/*
 * Returns the VELKOR_VERSION macro, which must expand to a string literal.
 */
#include "cli/version.h"

#ifndef VELKOR_VERSION
#define VELKOR_VERSION "dev"
#endif

namespace velkor::cli {

const char* Version() { return VELKOR_VERSION; }

}  // namespace velkor::cli
