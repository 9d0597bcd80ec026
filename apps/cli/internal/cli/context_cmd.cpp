// The context commands: list, add, remove, use and auto-detect the game
// installations ("contexts") velkor-cli works on.
#include <fmt/format.h>

#include <filesystem>
#include <ostream>

#include "base/text.h"
#include "cli/commands.h"
#include "cli/context.h"

namespace velkor::cli {

namespace {

using Args = std::vector<std::string>;

// Saves the configuration, telling the user when a damaged settings file had
// to be moved aside first.
Result<void> save(Runtime& rt, store::LocalStore& st, const store::Config& cfg) {
  // The result is held back until the notice is printed, so a failed save reports a moved settings
  // file as well.
  auto r = st.SaveConfig(cfg);
  reportMovedConfig(rt);
  return r;
}

// A folder as given, made absolute so that the context means the same folder
// whatever the working folder of a later invocation.
std::string absoluteFolder(const std::string& path) {
  // An empty path is returned as it is, so a folder that was not given stays empty.
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // When the path cannot be made absolute, the text the user typed is kept instead of failing the
  // command.
  if (ec) return path;
  // Works on the text alone: "C:/Games/x/../AddOns" becomes "C:/Games/AddOns" without the folder
  // having to exist, and links are not followed.
  abs = abs.lexically_normal();
  // "C:/Games/AddOns/" and "C:/Games/AddOns" are one folder.
  if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
  return abs.string();
}

// "Context %s not found." (the error object under -o json / yaml).
Result<void> notFound(Runtime& rt, const std::string& name) {
  // The message goes to normal output and the failure travels through markFailed. The empty
  // success returned lets callers end with "return notFound(...)".
  rt.out() << fmt::format("Context {} not found.\n", text::quoted(name));
  rt.markFailed(errorf(ErrorKind::NotFound, "context not found: {}", text::quoted(name)));
  return {};
}

// The star follows the store's active context, which InitContext has already switched when the
// context option was given. It is matched against the map key, while the NAME column shows the
// name stored in the entry.
Result<void> runContextList(Runtime& rt, const Args&) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto cfg = c->Store->GetConfig();
  if (!cfg) return report(rt, cfg.error());
  const std::string active = c->Store->GetActiveContext();
  std::vector<Row> rows;
  for (const auto& [key, ctx] : cfg->Contexts) {
    rows.push_back({ctx.Name, ctx.AddonPath, ctx.SavedVariablesPath, key == active ? "*" : ""});
  }
  if (auto r = rt.Print(printData(cfg->Contexts), {"NAME", "ADDON PATH", "SAVED VARIABLES PATH", "ACTIVE"}, rows);
      !r) {
    return report(rt, r.error());
  }
  return {};
}

// Adds or replaces one entry in the configuration and saves it. Nothing is written until save, so
// an error before that leaves the settings file without the new entry.
Result<void> runContextAdd(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto cfg = c->Store->GetConfig();
  if (!cfg) return report(rt, cfg.error());
  const std::string& name = args[0];
  if (auto v = store::ValidateContextName(name); !v) return report(rt, v.error());
  // An existing context of this name is replaced as a whole: with only two arguments its earlier
  // SavedVariables folder gives way to an empty one. The argument rule of 2 to 3 is what allows
  // args[1] to be read unchecked.
  cfg->Contexts[name] =
      store::Context{name, absoluteFolder(args[1]), args.size() > 2 ? absoluteFolder(args[2]) : std::string()};
  // The first context becomes the default; adding further ones leaves the default alone.
  if (cfg->DefaultContext.empty()) cfg->DefaultContext = name;
  if (auto r = save(rt, *c->Store, *cfg); !r) return report(rt, r.error());
  rt.out() << fmt::format("Context {} added successfully.\n", text::quoted(name));
  return {};
}

// Edits the configuration only; the addon folders of the removed context are not touched here.
Result<void> runContextRemove(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto cfg = c->Store->GetConfig();
  if (!cfg) return report(rt, cfg.error());
  const std::string& name = args[0];
  auto it = cfg->Contexts.find(name);
  if (it == cfg->Contexts.end()) return notFound(rt, name);
  cfg->Contexts.erase(it);
  if (cfg->DefaultContext == name) {
    // Runs after the erase, so the first remaining entry cannot be the removed one. With "Live"
    // and "PTS", removing the default "Live" makes "PTS" the default; with nothing left the
    // default becomes empty.
    cfg->DefaultContext = cfg->Contexts.empty() ? std::string() : cfg->Contexts.begin()->first;
  }
  // The top-level folders mirror the active context. With no context left
  // they would bring the removed one back as "Live" on the next read.
  if (cfg->Contexts.empty()) {
    cfg->AddonPath.clear();
    cfg->SavedVariablesPath.clear();
  }
  if (auto r = save(rt, *c->Store, *cfg); !r) return report(rt, r.error());
  rt.out() << fmt::format("Context {} removed successfully.\n", text::quoted(name));
  return {};
}

// An unknown name is turned down before the default changes, so the saved default names a context
// that was present in the configuration.
Result<void> runContextUse(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto cfg = c->Store->GetConfig();
  if (!cfg) return report(rt, cfg.error());
  const std::string& name = args[0];
  if (!cfg->Contexts.contains(name)) return notFound(rt, name);
  cfg->DefaultContext = name;
  if (auto r = save(rt, *c->Store, *cfg); !r) return report(rt, r.error());
  rt.out() << fmt::format("Default context set to {}.\n", text::quoted(name));
  return {};
}

// Merges the scan result into the configuration: new names are added, changed folders replace the
// old ones, and contexts the scan did not find stay as they are. The file is saved once, after the
// loop, and only when something changed.
Result<void> runAutoDetect(Runtime& rt, const Args& args) {
  auto c = InitContext(rt);
  if (!c) return report(rt, c.error());
  auto cfg = c->Store->GetConfig();
  if (!cfg) return report(rt, cfg.error());
  // Drives given as arguments replace the default list; they are not added to it.
  std::vector<std::string> drives = args.empty() ? store::GetAvailableDrives() : args;
  rt.out() << fmt::format("Scanning drives for environments: {}\n", bracketList(drives));
  // Pushes the line out before the scan starts, so the user sees which drives are being searched
  // while waiting.
  rt.out().flush();
  auto detected = store::DetectContexts(drives);
  if (!detected || detected->empty()) {
    rt.out() << "Scan complete. No environments found.\n";
    return {};
  }
  int count = 0;
  for (const auto& [name, folder] : *detected) {
    auto existing = cfg->Contexts.find(name);
    // Skips a context whose stored folder already equals the detected one. The comparison is by
    // exact text, so another spelling of the same folder counts as an update.
    if (existing != cfg->Contexts.end() && !existing->second.AddonPath.empty() &&
        existing->second.AddonPath == folder) {
      continue;
    }
    // Read before the entry is overwritten, so the user's SavedVariables folder survives. If
    // "Live" moves from C:/A to D:/B, only its addon folder changes and count rises by one.
    std::string savedVars = existing != cfg->Contexts.end() ? existing->second.SavedVariablesPath : std::string();
    cfg->Contexts[name] = store::Context{name, folder, savedVars};
    if (cfg->DefaultContext.empty()) cfg->DefaultContext = name;
    rt.out() << fmt::format("Detected {} environment at: {}\n", name, text::quoted(folder));
    ++count;
  }
  if (count == 0) {
    rt.out() << "Scan complete. No new or updated environments found.\n";
    return {};
  }
  if (auto r = save(rt, *c->Store, *cfg); !r) return report(rt, r.error());
  rt.out() << fmt::format("Successfully updated {} environment(s).\n", count);
  return {};
}

}  // namespace

// The argument rules matter to the handlers: add, remove and use index args without checking its
// size, so loosening a rule here needs a check there.
void registerContextCommands(Root& root) {
  CLI::App* context = root.addCommand({.use = "context", .shortHelp = "Manage addon contexts"});
  root.addCommand({.use = "list", .shortHelp = "List all contexts", .run = runContextList}, context);
  root.addCommand({.use = "add [name] [addon_path] [saved_vars_path]",
                   .shortHelp = "Add a new context",
                   .args = ArgsRule::Range(2, 3),
                   .run = runContextAdd},
                  context);
  root.addCommand(
      {.use = "remove [name]", .shortHelp = "Remove a context", .args = ArgsRule::Exact(1), .run = runContextRemove},
      context);
  root.addCommand({.use = "use [name]",
                   .shortHelp = "Set the default active context",
                   .args = ArgsRule::Exact(1),
                   .run = runContextUse},
                  context);
  root.addCommand({.use = "auto-detect [drives...]",
                   .shortHelp = "Automatically detect and configure contexts by scanning system drives",
                   .longHelp = "Automatically detects ESO Live and PTS addon folders. Pass drive letters (e.g., C: D:) "
                               "on Windows to specify which drives to scan. If no drives are passed, it checks "
                               "default available drives.",
                   .run = runAutoDetect},
                  context);
}

}  // namespace velkor::cli
