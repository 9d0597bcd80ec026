// Shell completion scripts for velkor-cli, built from the command tree:
// command names at every level and the option names of each command.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace velkor::cli {

// A bash completion script (zsh loads it through bashcompinit).
std::string bashCompletion(const CLI::App& root, bool forZsh = false);

}  // namespace velkor::cli
