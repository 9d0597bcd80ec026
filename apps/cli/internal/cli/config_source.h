// The configuration reader as the command line sees it: the shared option
// binding of both programs (libs/cmdline), under the names the command-line
// program uses.
#pragma once

#include "cmdline/config_source.h"

// The store's reader is always part of the core library.
#define VELKOR_CLI_HAVE_STORE_READER 1

namespace velkor::cli {

using cmdline::ConfigSource;
using cmdline::defaultConfigSource;
using cmdline::EnvConfigSource;
using cmdline::envName;
using cmdline::parseFlagValue;
using cmdline::StoreConfigSource;

}  // namespace velkor::cli
