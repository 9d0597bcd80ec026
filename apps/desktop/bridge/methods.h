// The areas of bound methods. Each area file (bridge/<area>_methods.cpp)
// defines its Register function, and methods.cpp calls every one of them
// once to build the table: adding an area is one new file, one declaration
// here and one line in that list.
#pragma once

#include "bridge/method_table.h"

namespace velkor::desktop {

// GetInitialURI, GetVersion, SetWindowTheme, GetShellInfo and the folder dialogs.
void RegisterAppMethods(MethodTable& table);
// GetSettings.
void RegisterSettingsMethods(MethodTable& table);
// ListInstalledAddons.
void RegisterAddonsMethods(MethodTable& table);
// CheckForAppUpdates, QueueAppUpdateCheck, ApplyAppUpdate.
void RegisterUpdateMethods(MethodTable& table);

}  // namespace velkor::desktop
