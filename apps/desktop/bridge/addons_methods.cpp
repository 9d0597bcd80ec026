// Methods about the installed addons: the list, enabling, ignoring updates,
// relinking, linking unmanaged folders and opening an addon's folder. Folder
// names from the page pass the one folder check (manager::AddonFolder)
// before anything else happens.
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "domain/types.h"
#include "history/history.h"
#include "logger/logger.h"
#include "manager/manager.h"
#include "provider/esoui/models.h"
#include "store/store.h"

namespace velkor::desktop {

namespace {

using backend::none;

// A folder name from the page, checked against the active AddOns folder
// before anything else happens.
Result<std::filesystem::path> checkFolder(App& app, const std::string& folder) {
  auto s = app.requireStore();
  if (!s) return fail(s.error());
  auto cfg = (*s)->GetConfig();
  if (!cfg) return fail(cfg.error());
  return manager::AddonFolder(cfg->AddonPath, folder);
}

Result<void> linkFolder(App& app, const std::string& folder, const std::string& id) {
  auto m = app.requireAddonManager();
  if (!m) return fail(m.error());
  if (auto checked = checkFolder(app, folder); !checked) return fail(checked.error());
  return (*m)->LinkUnmanagedAddon(folder, id);
}

}  // namespace

void RegisterAddonsMethods(MethodTable& t) {
  t.add("ListInstalledAddons", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return fail(list.error());
    return Json(*list);
  });

  // The optional third argument names one character (a section of
  // AddOnSettings.txt); without it (or with "") every section is switched.
  t.add("SetAddonEnabled", 2, 3, [](App& app, const Args& args) -> Result<Json> {
    auto name = args.string(0);
    if (!name) return fail(name.error());
    auto enabled = args.boolean(1);
    if (!enabled) return fail(enabled.error());
    auto character = args.optionalString(2);
    if (!character) return fail(character.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    if (auto r = (*m)->SetAddonEnabled(*name, *enabled, character->value_or("")); !r) return fail(r.error());
    return none();
  });

  // {"characters": [name, ...], "enabled": {folder: {character: bool}}}; both
  // empty when AddOnSettings.txt has no character sections.
  t.add("GetCharacterSettings", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto settings = (*m)->GetCharacterSettings();
    if (!settings) return fail(settings.error());
    Json enabled = Json::object();
    for (const auto& [folder, states] : settings->Enabled) {
      Json row = Json::object();
      for (const auto& [character, on] : states) row[character] = on;
      enabled[folder] = std::move(row);
    }
    return Json{{"characters", settings->Characters}, {"enabled", std::move(enabled)}};
  });

  // Sets the "ignored" flag of the first installed addon with exactly this ID.
  t.add("IgnoreUpdate", 2, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto ignored = args.boolean(1);
    if (!ignored) return fail(ignored.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto s = app.requireStore();
    if (!s) return fail(s.error());
    auto list = (*m)->ListInstalled();
    if (!list) return fail(list.error());
    for (auto& a : *list) {
      if (a.Metadata.ID != *id) continue;
      a.Metadata.Ignored = *ignored;
      if (auto r = (*s)->UpdateAddonMetadata(a); !r) return fail(r.error());
      return none();
    }
    return fail(errorf(ErrorKind::NotFound, "addon with id {} not found", *id));
  });

  // Forgets every catalogue link: the metadata file of each installed addon
  // goes; single failures are logged and the loop goes on.
  t.add("RelinkAllAddons", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return fail(list.error());
    // Recorded first, so every metadata file can be put back.
    std::vector<history::Target> files;
    for (const auto& a : *list) {
      if (!a.InstalledPath.empty()) files.push_back({history::TargetKind::MetadataFile, manager::folderNameOf(a), false});
    }
    auto rec = history::Start(app.history().get(), "relink", {}, {}, files);
    if (!rec) return fail(rec.error());
    for (const auto& a : *list) {
      // Addons inside addon folders carry no catalogue link of their own.
      if (a.InstalledPath.empty() || !a.Parent.empty()) continue;
      const std::filesystem::path file = std::filesystem::path(a.InstalledPath) / store::kMetadataFileName;
      std::error_code ec;
      if (!std::filesystem::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory) {
        logger::Errorf("Error removing {}: {}", file.string(), ec.message());
      }
    }
    rec->Complete();
    return none();
  });

  t.add("LinkUnmanagedAddon", 2, [](App& app, const Args& args) -> Result<Json> {
    auto folder = args.string(0);
    if (!folder) return fail(folder.error());
    auto id = args.string(1);
    if (!id) return fail(id.error());
    if (auto r = linkFolder(app, *folder, *id); !r) return fail(r.error());
    return none();
  });

  t.add("LinkUnmanagedWithConflict", 3, [](App& app, const Args& args) -> Result<Json> {
    auto folder = args.string(0);
    if (!folder) return fail(folder.error());
    auto title = args.string(1);
    if (!title) return fail(title.error());
    std::vector<esoui::APIAddon> matches;
    if (args.has(2)) {
      if (!args.at(2).is_array()) return fail(args.argError(2, "a list of ESOUI addon records"));
      auto decoded = json::fromJson<std::vector<esoui::APIAddon>>(args.at(2));
      if (!decoded) return fail(args.argError(2, "a list of ESOUI addon records"));
      matches = std::move(*decoded);
    }
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    if (auto checked = checkFolder(app, *folder); !checked) return fail(checked.error());
    if (auto r = (*m)->LinkUnmanagedWithConflict(*folder, *title, matches); !r) return fail(r.error());
    return none();
  });

  t.add("ResolveConflict", 2, [](App& app, const Args& args) -> Result<Json> {
    auto folder = args.string(0);
    if (!folder) return fail(folder.error());
    auto id = args.string(1);
    if (!id) return fail(id.error());
    logger::Infof("Resolving conflict for folder '{}' with ID '{}'", *folder, *id);
    if (auto r = linkFolder(app, *folder, *id); !r) return fail(r.error());
    app.emit("update-check-finished");
    return none();
  });

  // Opens a folder of the AddOns folder in the file manager; the name must
  // be one plain element naming a folder there.
  t.add("OpenLocalFolder", 1, [](App& app, const Args& args) -> Result<Json> {
    auto folder = args.string(0);
    if (!folder) return fail(folder.error());
    auto path = checkFolder(app, *folder);
    if (!path) return fail(path.error());
    auto shell = app.requireShell();
    if (!shell) return fail(shell.error());
    if (auto r = (*shell)->openFolder(path->string()); !r) return fail(r.error());
    return none();
  });
}

}  // namespace velkor::desktop
