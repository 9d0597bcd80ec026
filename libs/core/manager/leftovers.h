// Start-up repair of what killed operations left behind, for a program that
// starts (the desktop program calls it before it shows anything).
#pragma once

#include <filesystem>

#include "store/config.h"

namespace velkor::manager {

// For every context of `cfg`: puts back a SavedVariables folder or an addon
// folder that a killed restore or installation had moved aside, and removes
// the staging folders and temporary files that dead processes left beside
// and inside the AddOns folder, beside the SavedVariables folder and in the
// local backup folder; then the temporary files of the configuration folder
// `configDir` (config.json's) and of the provider caches below it. What
// operations still running (in this or another process) are writing is left
// alone. Never fails: what cannot be cleaned is logged and stays.
void CleanLeftovers(const store::Config& cfg, const std::filesystem::path& configDir);

}  // namespace velkor::manager
