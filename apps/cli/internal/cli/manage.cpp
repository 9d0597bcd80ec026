// The commands that act on installed addons by name: remove (uninstall, rm),
// enable, disable, and info, which shows an addon's catalogue details.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "manager/id_parser.h"

namespace velkor::cli {

namespace {

using domain::Addon;
using Args = std::vector<std::string>;

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The installed addon folders the argument names: the folder of that exact
// name, else every folder installed from the addon of that ID (an archive
// may install several). Empty when the argument names none.
std::vector<const Addon*> foldersNamed(const std::vector<Addon>& installed, const std::string& arg) {
  // The pointers returned point into `installed`, so that vector must outlive them and must not be
  // changed meanwhile.
  std::vector<const Addon*> out;
  for (const auto& a : installed) {
    // An exact folder name wins at once, even if the argument could also be read as an ID, and
    // gives a single folder.
    if (manager::folderNameOf(a) == arg) return {&a};
  }
  std::string id = manager::ParseAddonID(arg);
  // Without this check an argument that is no ID would go on to the comparison with an empty ID.
  if (id.empty()) return out;
  for (const auto& a : installed) {
    if (!a.Metadata.ID.empty() && a.Metadata.ID == id) out.push_back(&a);
  }
  return out;
}

// "addon not found with id or folder name: X", with a hint when a folder
// differs only in letter case (folder names are matched exactly, as the game
// does).
Error notInstalled(const std::vector<Addon>& installed, const std::string& arg) {
  std::string hint;
  for (const auto& a : installed) {
    std::string folder = manager::folderNameOf(a);
    if (lower(folder) == lower(arg)) hint = fmt::format(" (did you mean {}?)", text::quoted(folder));
  }
  return errorf(ErrorKind::NotFound, "addon not found with id or folder name: {}{}", text::quoted(arg), hint);
}

// The folders all arguments name, each once, in order; the first argument
// that names none is the error.
Result<std::vector<const Addon*>> resolveFolders(const std::vector<Addon>& installed, const Args& args) {
  // All or nothing: one unknown argument discards what was found so far, which lets callers
  // resolve everything before they change anything.
  std::vector<const Addon*> targets;
  std::set<std::string> seen;
  for (const auto& arg : args) {
    auto found = foldersNamed(installed, arg);
    if (found.empty()) return std::unexpected(notInstalled(installed, arg));
    for (const Addon* a : found) {
      // The same folder can be named twice, directly and through its ID. If ID 123 installed Foo
      // and FooData, the arguments "Foo 123" give Foo, FooData and not Foo twice.
      if (seen.insert(manager::folderNameOf(*a)).second) targets.push_back(a);
    }
  }
  return targets;
}

// An addon inside another addon's folder is never removed on its own: the
// error for the first argument that names one (and no top-level folder).
std::optional<Error> nestedHint(const Context& c, const Args& args) {
  auto all = c.Store->ListInstalledWithNested();
  if (!all) return std::nullopt;
  for (const auto& arg : args) {
    bool topLevel = false;
    const Addon* nested = nullptr;
    for (const auto& a : *all) {
      if (manager::folderNameOf(a) != arg) continue;
      if (a.Parent.empty()) topLevel = true;
      else if (nested == nullptr) nested = &a;
    }
    if (!topLevel && nested != nullptr) {
      return errorf(ErrorKind::InvalidArgument, "{} lies inside the addon folder {} and is removed with it: remove {}",
                    arg, nested->Parent, nested->Parent);
    }
  }
  return std::nullopt;
}

// ---- remove ----

struct RemoveOptions {
  // Both fields are bound to command-line flags in registerManageCommands and are filled in during
  // parsing, before runRemove reads them.
  bool savedVariables = false;
  bool yes = false;
};

Result<void> runRemove(Runtime& rt, const RemoveOptions& opt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  auto installed = c->Store->ListInstalled();
  if (!installed) return report(rt, Error::wrap("failed to list installed addons: ", installed.error()));

  // Every name is resolved before anything is removed, and only folder names
  // the store listed reach the file system.
  auto resolved = resolveFolders(*installed, args);
  if (!resolved) return report(rt, nestedHint(*c, args).value_or(resolved.error()));
  const std::vector<const Addon*>& targets = *resolved;

  std::ostream& out = rt.out();
  out << fmt::format("Addon folder(s) to remove from {}:\n", text::quoted(c->Store->addonPath()));
  for (const Addon* a : targets) {
    std::string folder = manager::folderNameOf(*a);
    std::string what = a->Metadata.Name.empty() || a->Metadata.Name == folder ? "" : " (" + a->Metadata.Name + ")";
    out << fmt::format("  - {}{}\n", folder, what);
  }
  if (opt.savedVariables) out << "Their SavedVariables files (<folder>.lua and <folder>.bak) are deleted too.\n";
  if (!opt.yes) {
    out << fmt::format("\nDo you want to remove {} addon folder(s)? [y/N]: ", targets.size());
    out.flush();
    std::string answer = readAnswer(rt.in());
    if (answer != "y" && answer != "yes") {
      out << "Removal cancelled.\n";
      return {};
    }
  }
  for (const Addon* a : targets) {
    std::string folder = manager::folderNameOf(*a);
    if (auto r = c->AddonManager->Remove(folder, opt.savedVariables); !r) {
      rt.PrintError(Error::wrap("failed to remove " + text::quoted(folder) + ": ", r.error()));
      rt.markFailed();
      continue;
    }
    out << fmt::format("Removed {}.\n", folder);
    out.flush();
  }
  return {};
}

// ---- enable / disable ----

Result<void> runSwitch(Runtime& rt, bool enabled, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  if (auto r = requireActiveFolder(*c); !r) return report(rt, r.error());
  // Addons inside addon folders are switched by their own folder name, as the game keeps them.
  auto installed = c->Store->ListInstalledWithNested();
  if (!installed) return report(rt, Error::wrap("failed to list installed addons: ", installed.error()));
  // Every name is resolved first, so a typo changes nothing.
  auto resolved = resolveFolders(*installed, args);
  if (!resolved) return report(rt, resolved.error());
  bool changed = false;
  for (const Addon* a : *resolved) {
    const std::string name = manager::folderNameOf(*a);
    if (auto r = c->AddonManager->SetAddonEnabled(name, enabled); !r) {
      rt.PrintError(r.error());
      rt.markFailed();
      continue;
    }
    changed = true;
    rt.out() << fmt::format("{} {}.\n", enabled ? "Enabled" : "Disabled", name);
  }
  if (changed) rt.out() << "Type /reloadui in-game to apply.\n";
  return {};
}

// ---- info ----

Result<void> runInfo(Runtime& rt, const Args& args) {
  std::string id = manager::ParseAddonID(args.front());
  if (id.empty()) {
    return report(rt, errorf(ErrorKind::InvalidArgument, "invalid addon URL or ID: {}", text::quoted(args.front())));
  }
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto meta = c->AddonManager->GetAddonDetails(id);
  if (!meta) return report(rt, meta.error());

  std::string category = meta->Category;
  if (auto cats = c->AddonManager->GetCategories(domain::ProviderInfo{})) {
    for (const auto& cat : *cats) {
      if (cat.ID == category) category = cat.Name;
    }
  }
  std::string date;
  if (meta->LastUpdated > 0) {
    date = formatRFC3339Local(SystemClock::time_point(std::chrono::milliseconds(meta->LastUpdated)));
  }
  std::string deps = meta->Dependencies && !meta->Dependencies->empty() ? fmt::format("{}", fmt::join(*meta->Dependencies, ", ")) : "none";
  std::vector<Row> rows = {
      {"ID", meta->ID},          {"Name", meta->Name},   {"Version", meta->Version},       {"Author", meta->Author},
      {"Category", category},    {"Updated", date},      {"Dependencies", deps},           {"Page", meta->URL},
      {"Download", meta->DownloadURL},
  };
  if (auto r = rt.Print(printData(*meta), {"FIELD", "VALUE"}, rows); !r) return report(rt, r.error());
  return {};
}

}  // namespace

void registerManageCommands(Root& root) {
  // Shared ownership keeps the options alive after this function returns: the flags below write to
  // its fields by reference during parsing, and the run function holds its own pointer to the same
  // object.
  auto rm = std::make_shared<RemoveOptions>();
  CLI::App* remove = root.addCommand(
      {.use = "remove ID|FOLDER...",
       .aliases = {"uninstall", "rm"},
       .shortHelp = "Remove installed addons by ID or folder name",
       .longHelp = "Remove installed addons by ID or folder name.\n\n"
                   "An ID removes every folder installed from that addon. Asks before removing\n"
                   "unless --yes is given; --saved-variables also deletes each folder's\n"
                   "SavedVariables files (<folder>.lua and <folder>.bak).",
       .args = ArgsRule::AtLeast(1),
       .run = [rm](Runtime& rt, const Args& args) { return runRemove(rt, *rm, args); }});
  remove->add_flag("--saved-variables", rm->savedVariables, "Also delete the addons' SavedVariables files");
  remove->add_flag("-y,--yes", rm->yes, "Remove without asking");

  // Registers the two commands from one description. `on` is captured by value, since the loop
  // variable is gone by the time a command runs.
  for (bool on : {true, false}) {
    root.addCommand({.use = on ? "enable FOLDER|ID..." : "disable FOLDER|ID...",
                     .shortHelp = on ? "Switch addons on in AddOnSettings.txt" : "Switch addons off in AddOnSettings.txt",
                     .longHelp = fmt::format("Switch addons {} in AddOnSettings.txt.\n\n"
                                             "Takes addon folder names (exact letter case) or IDs (every folder "
                                             "installed\nfrom that addon) and edits the active context's "
                                             "AddOnSettings.txt for every\ncharacter. The game reads the change "
                                             "after /reloadui.",
                                             on ? "on" : "off"),
                     .args = ArgsRule::AtLeast(1),
                     .run = [on](Runtime& rt, const Args& args) { return runSwitch(rt, on, args); }});
  }

  // Exactly one argument is demanded, which runInfo relies on when it reads args.front().
  root.addCommand({.use = "info ID_OR_URL",
                   .shortHelp = "Show an addon's details",
                   .longHelp = "Show an addon's details: name, version, author, category, date, dependencies\n"
                               "and download address, from the ESOUI catalogue.",
                   .args = ArgsRule::Exact(1),
                   .run = runInfo});
}

}  // namespace velkor::cli
