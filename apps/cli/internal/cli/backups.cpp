// The backup commands: backup list, create and restore.
#include <fmt/format.h>

#include <ostream>

#include "backup/storage.h"
#include "base/time.h"
#include "cli/commands.h"
#include "cli/context.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;

Result<void> runBackupList(Runtime& rt, const Args&) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto list = c->BackupManager->ListBackups();
  if (!list) return report(rt, list.error());
  if (list->empty()) {
    rt.out() << "No backups found.\n";
    return {};
  }
  std::vector<Row> rows;
  for (const auto& b : *list) {
    rows.push_back({b.Filename, fmt::format("{:.2f} MB", static_cast<double>(b.Size) / 1048576.0),
                    formatRFC3339Local(b.CreatedAt)});
  }
  if (auto r = rt.Print(printData(*list), {"FILENAME", "SIZE", "CREATED"}, rows); !r) return report(rt, r.error());
  return {};
}

// The name is checked before anything is opened, so a name that could
// reach outside the backup folder touches nothing.
Result<void> runBackupCreate(Runtime& rt, const Args& args) {
  const std::string& name = args.front();
  // An empty name asks for the default "savedvars_<time>.zip".
  if (!name.empty()) {
    if (auto v = backup::ValidateBackupName(name); !v) return report(rt, v.error());
  }
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  rt.out() << fmt::format("Creating backup '{}'...\n", name);
  rt.out().flush();
  if (auto r = c->BackupManager->CreateBackup(name); !r) return report(rt, r.error());
  rt.out() << "Backup created successfully.\n";
  return {};
}

Result<void> runBackupRestore(Runtime& rt, const Args& args) {
  const std::string& filename = args.front();
  if (auto v = backup::ValidateBackupName(filename); !v) return report(rt, v.error());
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  rt.out() << fmt::format("Restoring backup '{}'...\n", filename);
  rt.out().flush();
  if (auto r = c->BackupManager->RestoreBackup(filename); !r) return report(rt, r.error());
  rt.out() << "Backup restored successfully.\n";
  return {};
}

}  // namespace

void registerBackupCommands(Root& root) {
  CLI::App* backup = root.addCommand({.use = "backup", .shortHelp = "Manage SavedVariables backups"});
  root.addCommand({.use = "list", .shortHelp = "List all available backups", .run = runBackupList}, backup);
  root.addCommand({.use = "create [name]",
                   .shortHelp = "Create a new backup of SavedVariables",
                   .args = ArgsRule::Exact(1),
                   .run = runBackupCreate},
                  backup);
  root.addCommand({.use = "restore [filename]",
                   .shortHelp = "Restore a backup from a zip file",
                   .args = ArgsRule::Exact(1),
                   .run = runBackupRestore},
                  backup);
}

}  // namespace velkor::cli
