#include "cli/root.h"

namespace velkor::cli {

// The command tree of velkor-cli. The commands that work on addons, backups,
// contexts and the URL scheme are attached here as their core operations
// become available; the root provides "help" itself.
void registerCommands(Root&) {}

}  // namespace velkor::cli
