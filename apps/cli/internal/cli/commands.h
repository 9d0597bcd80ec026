// The command tree of velkor-cli, attached by area. Every command is a thin
// layer: it reads its arguments and options, opens a Context where it needs
// the store or a manager, calls one or a few core operations and reports
// through Print / PrintError or plain lines. Failures of the work are
// reported with PrintError (exit status 0); only argument-count errors and
// the protocol commands' errors go to the framework (exit status 1).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/root.h"

namespace velkor::cli {

// list, search, dependents, install, update, autolink, share, import-link
void registerAddonCommands(Root& root);
// backup list / create / restore
void registerBackupCommands(Root& root);
// context list / add / remove / use / auto-detect
void registerContextCommands(Root& root);
// protocol register / unregister
void registerProtocolCommands(Root& root);

// Reports `error` with PrintError and ends the command normally.
Result<void> report(Runtime& rt, const Error& error);

// One line per "%v" of a list: the items in square brackets, separated by
// spaces ("[C: D:]").
std::string bracketList(const std::vector<std::string>& items);

}  // namespace velkor::cli
