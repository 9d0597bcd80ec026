// The command tree of velkor-cli, attached by area. Every command is a thin
// layer: it reads its arguments and options, opens a Context where it needs
// the store or a manager, calls one or a few core operations and reports
// through Print / PrintError or plain lines. Failures of the work are
// reported with report() (PrintError, then exit status 1 once the command
// has returned); argument-count errors and the protocol commands' errors go
// to the framework (its "Error: " line and the usage, exit status 1).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/root.h"

namespace velkor::cli {

// list, search, dependents, install, update, autolink, share, import-link
void registerAddonCommands(Root& root);
// remove (uninstall, rm), enable, disable, info
void registerManageCommands(Root& root);
// profile list / save / apply / delete
void registerProfileCommands(Root& root);
// backup list / create / restore / delete
void registerBackupCommands(Root& root);
// context list / add / remove / use / auto-detect
void registerContextCommands(Root& root);
// protocol register / unregister
void registerProtocolCommands(Root& root);
// history, undo, rollback, pin, unpin
void registerHistoryCommands(Root& root);

// Reports `error` with PrintError and marks the invocation as failed (exit
// status 1); the command then ends normally.
Result<void> report(Runtime& rt, const Error& error);

// The first word of the next line of `in`, trimmed and lower-cased; empty at
// the end of the input. Questions accept "y" or "yes".
std::string readAnswer(std::istream& in);

// One line per "%v" of a list: the items in square brackets, separated by
// spaces ("[C: D:]").
std::string bracketList(const std::vector<std::string>& items);

}  // namespace velkor::cli
