// The areas of bound methods. Each area file (bridge/<area>_methods.cpp)
// defines its Register function, and methods.cpp calls every one of them
// once to build the table: adding an area is one new file, one declaration
// here and one line in that list.
#pragma once

#include "bridge/method_table.h"

namespace velkor::desktop {

// GetInitialURI, GetVersion, SetWindowTheme, GetShellInfo and the folder dialogs.
void RegisterAppMethods(MethodTable& table);
// GetSettings, SaveSettings and the game contexts.
void RegisterSettingsMethods(MethodTable& table);
// The installed addons: list, enable, ignore, relink, link, open.
void RegisterAddonsMethods(MethodTable& table);
// Providers, search, categories, browsing, details, change logs, dependencies, followed authors.
void RegisterCatalogMethods(MethodTable& table);
// Load impact, Lua errors and hook collisions of the companion addons.
void RegisterDiagnosticsMethods(MethodTable& table);
// ListProfiles and the queued profile tasks.
void RegisterProfilesMethods(MethodTable& table);
// GetBackups, AuthenticateGDrive, OpenBackupFolder and the queued backup tasks.
void RegisterBackupsMethods(MethodTable& table);
// Share links and the preview of shared addons.
void RegisterSharingMethods(MethodTable& table);
// The queued addon operations (downloads, removals, update checks, linking, dependencies) and CancelTask.
void RegisterQueueMethods(MethodTable& table);
// Export, preview and import of addon lists, and the Minion import.
void RegisterImportExportMethods(MethodTable& table);
// CheckForAppUpdates, QueueAppUpdateCheck, ApplyAppUpdate.
void RegisterUpdateMethods(MethodTable& table);
// The change history, undo, rollback, previous versions and pins.
void RegisterHistoryMethods(MethodTable& table);

}  // namespace velkor::desktop
