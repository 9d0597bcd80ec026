// Methods about the program and its window: the start-up link, the version,
// the theme, the shell's abilities and the folder dialogs.
#include "app/app.h"
#include "bridge/methods.h"
#include "buildconfig/app_info.h"

namespace velkor::desktop {

namespace {

// A folder dialog with only its title set. The optional last argument is the
// path the user typed in the page (browser mode).
Handler folderDialog(const char* title) {
  return [title](App& app, const Args& args) -> Result<Json> {
    auto typed = args.optionalString(0);
    if (!typed) return fail(typed.error());
    auto shell = app.requireShell();
    if (!shell) return fail(shell.error());
    auto path = (*shell)->dialog(DialogKind::Folder, DialogOptions{.title = title}, *typed);
    if (!path) return fail(path.error());
    return Json(*path);
  };
}

}  // namespace

void RegisterAppMethods(MethodTable& t) {
  t.add("GetInitialURI", 0, [](App& app, const Args&) -> Result<Json> { return Json(app.GetInitialURI()); });

  t.add("GetVersion", 0, [](App&, const Args&) -> Result<Json> { return Json(buildconfig::ProductVersion()); });

  // "dark" and "light" exactly; anything else is the system's theme.
  t.add("SetWindowTheme", 1, [](App& app, const Args& args) -> Result<Json> {
    auto theme = args.string(0);
    if (!theme) return fail(theme.error());
    Theme th = *theme == "dark" ? Theme::Dark : *theme == "light" ? Theme::Light : Theme::System;
    if (Shell* sh = app.shell()) sh->setTheme(th);
    return Json(nullptr);
  });

  t.add("GetShellInfo", 0, [](App& app, const Args&) -> Result<Json> {
    auto shell = app.requireShell();
    if (!shell) return fail(shell.error());
    Json info = Json::object();
    info["mode"] = (*shell)->mode();
    info["nativeDialogs"] = (*shell)->nativeDialogs();
    return info;
  });

  t.add("SelectAddonDir", 0, 1, folderDialog("Select ESO AddOns Directory"));
  t.add("SelectSavedVariablesDir", 0, 1, folderDialog("Select ESO SavedVariables Directory"));
  t.add("SelectBackupDir", 0, 1, folderDialog("Select Backup Directory"));
}

}  // namespace velkor::desktop
