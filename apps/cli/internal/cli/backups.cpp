// The backup commands: backup list, create, restore (with a preview) and
// delete.
#include <fmt/format.h>

#include <memory>
#include <ostream>

#include "backup/storage.h"
#include "base/text.h"
#include "base/time.h"
#include "cli/commands.h"
#include "cli/context.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;

// The context with an active game folder, or the reported error.
Result<Context> openContext(Runtime& rt) {
  auto c = InitContext(rt);
  if (!c) return std::unexpected(c.error());
  if (auto r = requireActiveFolder(*c); !r) return std::unexpected(r.error());
  return c;
}

std::string sizeText(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1048576.0);
}

Result<void> runBackupList(Runtime& rt, const Args&) {
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  auto list = c->BackupManager->ListBackups();
  if (!list) return report(rt, list.error());
  std::vector<Row> rows;
  for (const auto& b : *list) {
    rows.push_back({b.Filename, fmt::format("{:.2f} MB", static_cast<double>(b.Size) / 1048576.0),
                    formatRFC3339Local(b.CreatedAt)});
  }
  if (auto r = rt.PrintList(printData(*list), {"FILENAME", "SIZE", "CREATED"}, rows, "No backups found."); !r) {
    return report(rt, r.error());
  }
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
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  rt.out() << fmt::format("Creating backup '{}'...\n", text::quoted(name));
  rt.out().flush();
  if (auto r = c->BackupManager->CreateBackup(name); !r) return report(rt, r.error());
  rt.out() << "Backup created successfully.\n";
  return {};
}

// What a restore would do, printed as a table of changes (or the preview
// record for -o json / yaml); nothing is written.
Result<void> runRestorePreview(Runtime& rt, Context& c, const std::string& filename) {
  auto preview = c.BackupManager->PreviewRestore(filename);
  if (!preview) return report(rt, preview.error());
  const std::string output = rt.output();
  const bool table = output.empty() || output == "table";
  if (table && preview->empty()) {
    rt.out() << fmt::format("Restoring '{}' would change nothing: all {} file(s) are the same.\n", text::quoted(filename),
                            preview->Unchanged);
    return {};
  }
  std::vector<Row> rows;
  for (const auto& f : preview->Added) rows.push_back({"add", f.Path, "", sizeText(f.Size)});
  for (const auto& f : preview->Changed) rows.push_back({"change", f.Path, sizeText(f.OldSize), sizeText(f.NewSize)});
  for (const auto& f : preview->Removed) rows.push_back({"remove", f.Path, sizeText(f.Size), ""});
  if (table) {
    auto sv = c.BackupManager->getSavedVariablesPath();
    rt.out() << fmt::format("Restoring '{}' would make these changes in {}:\n", text::quoted(filename),
                            sv ? text::quoted(*sv) : std::string("the SavedVariables folder"));
  }
  const json::Json form(*preview);
  PrintData data{[&form] { return form; }, [&form] { return yamlKeysFromJson(form); }};
  if (auto r = rt.Print(data, {"ACTION", "FILE", "OLD SIZE", "NEW SIZE"}, rows); !r) return report(rt, r.error());
  if (table) {
    rt.out() << fmt::format("{} to add, {} to change, {} to remove, {} unchanged. Nothing was written.\n",
                            preview->Added.size(), preview->Changed.size(), preview->Removed.size(),
                            preview->Unchanged);
  }
  return {};
}

Result<void> runBackupRestore(Runtime& rt, bool dryRun, const Args& args) {
  const std::string& filename = args.front();
  if (auto v = backup::ValidateBackupName(filename); !v) return report(rt, v.error());
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  if (dryRun) return runRestorePreview(rt, *c, filename);
  rt.out() << fmt::format("Restoring backup '{}'...\n", text::quoted(filename));
  rt.out().flush();
  auto restored = c->BackupManager->RestoreBackup(filename);
  if (!restored) return report(rt, restored.error());
  if (restored->Skipped > 0) {
    rt.out() << fmt::format("Skipped {} entries of the backup (paths outside the SavedVariables folder or links).\n",
                            restored->Skipped);
  }
  rt.out() << "Backup restored successfully.\n";
  return {};
}

Result<void> runBackupDelete(Runtime& rt, const Args& args) {
  const std::string& filename = args.front();
  if (auto v = backup::ValidateBackupName(filename); !v) return report(rt, v.error());
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = c->BackupManager->DeleteBackup(filename); !r) return report(rt, r.error());
  rt.out() << fmt::format("Backup '{}' deleted.\n", text::quoted(filename));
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
  auto dryRun = std::make_shared<bool>(false);
  CLI::App* restore = root.addCommand(
      {.use = "restore [filename]",
       .shortHelp = "Restore a backup from a zip file",
       .longHelp = "Restore a backup from a zip file.\n\n"
                   "Replaces the contents of the SavedVariables folder with the backup's. With --dry-run\n"
                   "it only lists what the restore would add, change (with the old and new size) and\n"
                   "remove, and writes nothing.",
       .args = ArgsRule::Exact(1),
       .run = [dryRun](Runtime& rt, const Args& args) { return runBackupRestore(rt, *dryRun, args); }},
      backup);
  restore->add_flag("-d,--dry-run", *dryRun, "Show what the restore would change without changing anything");
  root.addCommand({.use = "delete [filename]",
                   .shortHelp = "Delete a backup",
                   .args = ArgsRule::Exact(1),
                   .run = runBackupDelete},
                  backup);
}

}  // namespace velkor::cli
