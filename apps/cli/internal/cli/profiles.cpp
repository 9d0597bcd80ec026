// The profile commands: list, save, apply and delete named snapshots of the
// active context's AddOnSettings.txt.
#include <fmt/format.h>

#include <ostream>

#include "base/time.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/context.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;
using profile::Profile;

// Common start of the profile commands: builds the context and insists on an active folder, so the
// callers can go straight to its managers. Errors are returned unprinted; each caller passes them
// to report.
Result<Context> openContext(Runtime& rt) {
  auto c = InitContext(rt);
  if (!c) return std::unexpected(c.error());
  if (auto r = requireActiveFolder(*c); !r) return std::unexpected(r.error());
  return c;
}

// The profile an argument names: its ID, else its name when exactly one
// profile carries it (names need not be unique).
Result<Profile> findProfile(const profile::Manager& pm, const std::string& idOrName) {
  auto list = pm.ListProfiles();
  if (!list) return std::unexpected(list.error());
  // An ID match wins over a name match. Text that has the form of an ID but matches none falls
  // through to the name search, since a profile may carry such a name.
  if (profile::ValidateProfileID(idOrName)) {
    for (const auto& p : *list) {
      if (p.ID == idOrName) return p;
    }
  }
  // The pointers refer to elements of list, which must stay alive and unchanged until the function
  // returns; the result itself is a copy.
  std::vector<const Profile*> named;
  for (const auto& p : *list) {
    if (p.Name == idOrName) named.push_back(&p);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) return fail(errorf(ErrorKind::NotFound, "profile not found: {}", text::quoted(idOrName)));
  // With two profiles called Raid, the error lists both IDs separated by a comma, so the user can
  // repeat the command with one of them.
  std::string ids;
  for (const Profile* p : named) ids += (ids.empty() ? "" : ", ") + p->ID;
  return fail(errorf(ErrorKind::InvalidArgument, "{} profiles are named {}: give one of their IDs ({})", named.size(),
                     text::quoted(idOrName), ids));
}

Result<void> runProfileList(Runtime& rt, const Args&) {
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  auto list = c->ProfileManager->ListProfiles();
  if (!list) return report(rt, list.error());
  std::vector<Row> rows;
  // The cells follow the order of the headers ID, NAME, CREATED below; a new column has to be
  // added in both places.
  for (const auto& p : *list) rows.push_back({p.ID, p.Name, formatRFC3339Local(p.CreatedAt)});
  if (auto r = rt.PrintList(printData(*list), {"ID", "NAME", "CREATED"}, rows, "No profiles saved."); !r) {
    return report(rt, r.error());
  }
  return {};
}

Result<void> runProfileSave(Runtime& rt, const Args& args) {
  // front() relies on the Exact(1) rule set at registration, which Execute checks before it calls
  // the command.
  const std::string& name = args.front();
  if (name.empty()) return report(rt, Error("profile name must not be empty", ErrorKind::InvalidArgument));
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  // The name is checked before anything is saved, so a refused name leaves no new profile behind.
  if (auto r = c->ProfileManager->CheckNewProfileName(name); !r) return report(rt, r.error());
  if (auto r = c->ProfileManager->SaveProfile(name); !r) return report(rt, r.error());
  // A profile is appended to the list, so the newest of that name is this one.
  std::string id;
  // The loop has no break on purpose of the last match winning. If the list cannot be read, the
  // save still counts as done and the message just leaves out the ID.
  if (auto list = c->ProfileManager->ListProfiles()) {
    for (const auto& p : *list) {
      if (p.Name == name) id = p.ID;
    }
  }
  rt.out() << fmt::format("Profile '{}' saved{}.\n", name, id.empty() ? "" : " as " + id);
  return {};
}

Result<void> runProfileApply(Runtime& rt, const Args& args) {
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  // The profile is looked up before the backup, so a mistyped name ends the command without
  // creating one.
  auto p = findProfile(*c->ProfileManager, args.front());
  if (!p) return report(rt, p.error());
  // With automatic backups before changes, SavedVariables are saved first.
  if (auto b = c->BackupManager->RunAutoBackup(backup::AutoBackupTrigger::BeforeChange); !b) {
    return report(rt, Error::wrap("automatic backup before applying the profile failed, nothing was applied: ",
                                  b.error()));
  } else if (b->kind == backup::AutoBackupOutcome::Kind::Created) {
    rt.out() << fmt::format("SavedVariables backed up as {}.\n", b->Filename);
  }
  // Applied by ID, because the argument may have been a name and later steps should not have to
  // resolve it again.
  if (auto r = c->ProfileManager->ApplyProfile(p->ID); !r) return report(rt, r.error());
  rt.out() << fmt::format("Profile '{}' applied.\nType /reloadui in-game to apply.\n", p->Name);
  return {};
}

// Deletes at once, with no question and no backup. An ambiguous name is refused by findProfile, so
// one call removes at most the one profile found.
Result<void> runProfileDelete(Runtime& rt, const Args& args) {
  auto c = openContext(rt);
  if (!c) return report(rt, c.error());
  auto p = findProfile(*c->ProfileManager, args.front());
  if (!p) return report(rt, p.error());
  if (auto r = c->ProfileManager->DeleteProfile(p->ID); !r) return report(rt, r.error());
  rt.out() << fmt::format("Profile '{}' deleted.\n", p->Name);
  return {};
}

}  // namespace

void registerProfileCommands(Root& root) {
  // The group has no run function, so "velkor-cli profile" alone prints its help. The returned
  // pointer is the parent of the four commands below.
  CLI::App* profile =
      root.addCommand({.use = "profile",
                       .shortHelp = "Manage profiles of AddOnSettings.txt",
                       .longHelp = "Manage profiles: named snapshots of the active context's AddOnSettings.txt (which\n"
                                   "addons are on for each character). Apply one to switch back to it."});
  root.addCommand({.use = "list", .shortHelp = "List the saved profiles", .run = runProfileList}, profile);
  root.addCommand({.use = "save NAME",
                   .shortHelp = "Save AddOnSettings.txt as a new profile",
                   .args = ArgsRule::Exact(1),
                   .run = runProfileSave},
                  profile);
  root.addCommand({.use = "apply ID_OR_NAME",
                   .shortHelp = "Write a profile back over AddOnSettings.txt",
                   .args = ArgsRule::Exact(1),
                   .run = runProfileApply},
                  profile);
  root.addCommand({.use = "delete ID_OR_NAME",
                   .shortHelp = "Delete a saved profile",
                   .args = ArgsRule::Exact(1),
                   .run = runProfileDelete},
                  profile);
}

}  // namespace velkor::cli
