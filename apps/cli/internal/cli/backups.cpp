// The backup commands: backup list, create, restore (with a preview) and
// delete.
#include <fmt/format.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <ostream>

#include "backup/auto_backup.h"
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
  // Errors are handed back without being printed; the callers pass them to report, so the user
  // sees each one once.
  auto c = InitContext(rt);
  if (!c) return std::unexpected(c.error());
  if (auto r = requireActiveFolder(*c); !r) return std::unexpected(r.error());
  return c;
}

// Formats a size in steps of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1572864 gives
// "1.50 MB". There is no step above MB, so larger sizes just get a longer number.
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
    // Sizes are in MB throughout, unlike sizeText, so the column compares at a glance; a file of
    // 52429 bytes shows as "0.05 MB". The kind is derived from the file name alone.
    rows.push_back({b.Filename, fmt::format("{:.2f} MB", static_cast<double>(b.Size) / 1048576.0),
                    formatRFC3339Local(b.CreatedAt), backup::IsAutoBackupName(b.Filename) ? "automatic" : "manual"});
  }
  if (auto r = rt.PrintList(printData(*list), {"FILENAME", "SIZE", "CREATED", "KIND"}, rows, "No backups found.");
      !r) {
    return report(rt, r.error());
  }
  return {};
}

// One run of the automatic-backup policy, for cron or a systemd timer.
Result<void> runBackupAuto(Runtime& rt, const Args&) {
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  // The manager decides whether a backup is due; this function only presents the outcome, and
  // making no backup is a success too.
  auto r = c->BackupManager->RunAutoBackup(backup::AutoBackupTrigger::Scheduled);
  if (!r) return report(rt, r.error());
  // Structured and CSV output get one record with the same three fields whatever the outcome. The
  // sentences further down are for the remaining output forms.
  if (rt.documentForm() || rt.output() == "csv") {
    json::Json form = json::Json::object();
    form["result"] = std::string(backup::AutoBackupKindName(r->kind));
    form["filename"] = r->Filename;
    form["pruned"] = r->Pruned;
    // The first lambda supplies the JSON form and the second the YAML form with its own key names.
    // Both refer to the local form, which must outlive the Print call.
    PrintData data{[&form] { return form; }, [&form] { return yamlKeysFromJson(form); }};
    std::string pruned;
    // CSV has one cell for the removed files, so the names are joined with single spaces: two of
    // them give "a.zip b.zip", none gives an empty cell.
    for (const auto& p : r->Pruned) pruned += (pruned.empty() ? "" : " ") + p;
    std::vector<Row> rows = {{std::string(backup::AutoBackupKindName(r->kind)), r->Filename, pruned}};
    if (auto p = rt.Print(data, {"RESULT", "FILENAME", "PRUNED"}, rows); !p) return report(rt, p.error());
    return {};
  }
  using Kind = backup::AutoBackupOutcome::Kind;
  // There is no default branch, so a new outcome kind needs its own case here or the command will
  // say nothing about it.
  switch (r->kind) {
    case Kind::Created:
      rt.out() << fmt::format("Automatic backup created: {}\n", r->Filename);
      break;
    case Kind::Unchanged:
      // For this outcome Filename names the existing backup that the folder was compared with, not
      // a new file.
      rt.out() << fmt::format("SavedVariables unchanged since the automatic backup {}; no backup made.\n", r->Filename);
      break;
    case Kind::NotDue:
      rt.out() << "Automatic backups are daily and the newest is less than a day old; no backup made.\n";
      break;
    case Kind::NoFiles:
      rt.out() << "The SavedVariables folder holds no files; no backup made.\n";
      break;
  }
  // Printed after any outcome, since the list of removed backups is filled independently of the
  // sentence chosen above.
  for (const auto& p : r->Pruned) rt.out() << fmt::format("Removed old automatic backup: {}\n", p);
  return {};
}

// The name is checked before anything is opened, so a name that could
// reach outside the backup folder touches nothing.
Result<void> runBackupCreate(Runtime& rt, const Args& args) {
  // The command takes exactly one argument, so the default name is requested with an explicit
  // empty string rather than by leaving the argument out.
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
// The part of a preview that concerns the chosen addons (all without a choice).
void keepOnly(backup::RestorePreview& p, const std::vector<std::string>& only) {
  // An empty choice means all addons, so the preview keeps its lists and its own Unchanged count.
  if (only.empty()) return;
  // Reduces a path to its addon name and asks SameRestoreAddon about each chosen name. Using the
  // backup module's own helpers keeps the matching rule out of this file.
  auto unchosen = [&](const std::string& path) {
    const std::string addon = backup::RestoreAddonName(path);
    return std::none_of(only.begin(), only.end(), [&](const std::string& o) { return backup::SameRestoreAddon(o, addon); });
  };
  std::erase_if(p.Added, [&](const auto& f) { return unchosen(f.Path); });
  std::erase_if(p.Changed, [&](const auto& f) { return unchosen(f.Path); });
  std::erase_if(p.Removed, [&](const auto& f) { return unchosen(f.Path); });
  std::erase_if(p.Kept, [&](const auto& f) { return unchosen(f.Path); });
  // Unchanged is a separate number and does not shrink with the lists, so it is recounted from
  // Kept. If 10 files were kept and 3 belong to the chosen addons, it becomes 3.
  p.Unchanged = static_cast<int64_t>(p.Kept.size());
}

Result<void> runRestorePreview(Runtime& rt, Context& c, const std::string& filename,
                               const std::vector<std::string>& only) {
  auto preview = c.BackupManager->PreviewRestore(filename);
  if (!preview) return report(rt, preview.error());
  // Has to run before the emptiness test and the rows, so that both speak about the chosen addons
  // only.
  keepOnly(*preview, only);
  const std::string output = rt.output();
  const bool table = output.empty() || output == "table";
  // The short sentence is for the table form alone. Other forms go on and print their document
  // even when there is nothing to change, so a script gets a result it can parse.
  if (table && preview->empty()) {
    rt.out() << fmt::format("Restoring '{}' would change nothing: all {} file(s) are the same.\n", text::quoted(filename),
                            preview->Unchanged);
    return {};
  }
  std::vector<Row> rows;
  // An added file has no old size and a removed one no new size, so that cell stays empty. The
  // rows are grouped by action: add, change, then remove.
  for (const auto& f : preview->Added) rows.push_back({"add", f.Path, "", sizeText(f.Size)});
  for (const auto& f : preview->Changed) rows.push_back({"change", f.Path, sizeText(f.OldSize), sizeText(f.NewSize)});
  for (const auto& f : preview->Removed) rows.push_back({"remove", f.Path, sizeText(f.Size), ""});
  if (table) {
    // The path is only needed for the heading, so a failure to get it is replaced by general
    // wording instead of ending the preview.
    auto sv = c.BackupManager->getSavedVariablesPath();
    rt.out() << fmt::format("Restoring '{}' would make these changes in {}:\n", text::quoted(filename),
                            sv ? text::quoted(*sv) : std::string("the SavedVariables folder"));
  }
  const json::Json form(*preview);
  PrintData data{[&form] { return form; }, [&form] { return yamlKeysFromJson(form); }};
  if (auto r = rt.Print(data, {"ACTION", "FILE", "OLD SIZE", "NEW SIZE"}, rows); !r) return report(rt, r.error());
  // The heading and this summary belong to the table; in the other forms extra text would break
  // the document.
  if (table) {
    rt.out() << fmt::format("{} to add, {} to change, {} to remove, {} unchanged. Nothing was written.\n",
                            preview->Added.size(), preview->Changed.size(), preview->Removed.size(),
                            preview->Unchanged);
  }
  return {};
}

struct RestoreOptions {
  bool dryRun = false;
  std::vector<std::string> only;  // addons to restore; all when empty
};

Result<void> runBackupRestore(Runtime& rt, const RestoreOptions& opt, const Args& args) {
  const std::string& filename = args.front();
  // Checked before the context is opened, so a rejected name reaches neither the preview nor the
  // restore.
  if (auto v = backup::ValidateBackupName(filename); !v) return report(rt, v.error());
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  // Leaves before the first line that announces a restore and before either restore call, with the
  // same filter the real run would use.
  if (opt.dryRun) return runRestorePreview(rt, *c, filename, opt.only);
  if (opt.only.empty()) {
    rt.out() << fmt::format("Restoring backup '{}'...\n", text::quoted(filename));
  } else {
    rt.out() << fmt::format("Restoring {} from backup '{}'...\n", fmt::join(opt.only, ", "), text::quoted(filename));
  }
  rt.out().flush();
  // An empty choice selects the full restore, not a restore of no addons. Both calls give the same
  // kind of result, so the messages below serve for both.
  auto restored = opt.only.empty() ? c->BackupManager->RestoreBackup(filename)
                                   : c->BackupManager->RestoreBackupAddons(filename, opt.only);
  if (!restored) return report(rt, restored.error());
  // The name is empty when no safety backup was made, and the line is then left out.
  if (!restored->SafetyBackup.empty()) {
    rt.out() << fmt::format("The SavedVariables folder as it was is saved as the automatic backup {}.\n",
                            restored->SafetyBackup);
  }
  if (restored->Skipped > 0) {
    rt.out() << fmt::format("Skipped {} entries of the backup (paths outside the SavedVariables folder or links).\n",
                            restored->Skipped);
  }
  // These counts are printed for a partial restore, where the user needs to see that the other
  // files were left alone.
  if (!opt.only.empty()) {
    rt.out() << fmt::format("Restored {} file(s) and removed {}; all other files are unchanged.\n", restored->Restored,
                            restored->Removed);
  }
  rt.out() << "Backup restored successfully.\n";
  return {};
}

// Deletes the named backup at once, without asking. The name is validated first, as for create and
// restore, and the success line is printed only after DeleteBackup has succeeded.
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
  // The parent command has no run function of its own; the commands below are attached to it by
  // passing this pointer as the second argument.
  CLI::App* backup = root.addCommand({.use = "backup", .shortHelp = "Manage SavedVariables backups"});
  root.addCommand({.use = "list", .shortHelp = "List all available backups", .run = runBackupList}, backup);
  root.addCommand({.use = "create [name]",
                   .shortHelp = "Create a new backup of SavedVariables",
                   .args = ArgsRule::Exact(1),
                   .run = runBackupCreate},
                  backup);
  // Shared between the parser, which writes the options by reference, and the run lambda, whose
  // copy keeps them alive after registration.
  auto restoreOpt = std::make_shared<RestoreOptions>();
  CLI::App* restore = root.addCommand(
      {.use = "restore [filename]",
       .shortHelp = "Restore a backup from a zip file",
       .longHelp = "Restore a backup from a zip file.\n\n"
                   "Replaces the contents of the SavedVariables folder with the backup's. The folder as it\n"
                   "was is saved as an automatic backup first, so a restore can be undone. With --only\n"
                   "only the named addons' files are restored (an addon's files are the ones whose name\n"
                   "begins with the addon's name before \".lua\"); every other file stays as it is. With\n"
                   "--dry-run it only lists what the restore would add, change (with the old and new\n"
                   "size) and remove, and writes nothing.",
       .args = ArgsRule::Exact(1),
       .run = [restoreOpt](Runtime& rt, const Args& args) { return runBackupRestore(rt, *restoreOpt, args); }},
      backup);
  restore->add_flag("-d,--dry-run", restoreOpt->dryRun, "Show what the restore would change without changing anything");
  // Takes one or more names per use; the -1 sets no upper limit. Leaving the option out keeps the
  // vector empty, which the restore reads as all addons.
  restore->add_option("--only", restoreOpt->only, "Restore only these addons' files (names before .lua)")
      ->expected(1, -1);
  root.addCommand({.use = "auto",
                   .shortHelp = "Make an automatic backup when the policy calls for one",
                   .longHelp = "Make an automatic backup when the policy calls for one.\n\n"
                               "Backs up the SavedVariables folder as auto-<date>-<time>.zip unless nothing\n"
                               "changed since the newest automatic backup (with the setting auto_backup \"daily\":\n"
                               "unless one was made in the last 24 hours), then removes the oldest automatic\n"
                               "backups beyond auto_backup_keep (default 10). Manual backups are never removed.\n"
                               "Meant for cron or a systemd timer.",
                   .args = ArgsRule::Exact(0),
                   .run = runBackupAuto},
                  backup);
  root.addCommand({.use = "delete [filename]",
                   .shortHelp = "Delete a backup",
                   .args = ArgsRule::Exact(1),
                   .run = runBackupDelete},
                  backup);
}

}  // namespace velkor::cli
