// Readers of the SavedVariables files that Velkor's companion in-game addons
// write: load times (profiler), Lua errors (reporter) and hook collisions
// (inspector), plus the load-impact estimate of an addon folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::manager {

inline constexpr std::string_view kProfilerFile = "!VelkorProfiler.lua";
inline constexpr std::string_view kReporterFile = "!VelkorReporter.lua";
inline constexpr std::string_view kInspectorFile = "!VelkorInspector.lua";

// The Lua errors recorded by the reporter, in file order (absent when none).
// A missing file is an error (the open error unchanged).
Result<std::optional<std::vector<domain::ErrorLogEntry>>> ParseReporterSavedVars(const std::string& dir);
// The hook collisions recorded by the inspector, in file order (absent when none).
Result<std::optional<std::vector<domain::HookCollision>>> ParseInspectorSavedVars(const std::string& dir);

// Every `["key"] = digits` pair of the profiler's file text; later pairs win.
std::map<std::string, int64_t> parseProfilerTimes(std::string_view text);

// Undoes the escapes of a SavedVariables string: \" then \n then \t then \\.
std::string unescapeLuaString(std::string_view s);

// The folder name after "addons/" in a path (any letter case), or empty.
std::string suspectedAddonFromPath(std::string_view message);

// Size of all files below `folder` and the number of ".lua" files among them;
// unreadable entries are skipped, a missing folder gives zeros.
struct FolderFigures {
  int64_t sizeBytes = 0;
  int64_t luaFiles = 0;
};
FolderFigures measureFolder(const std::string& folder);

// Fills score and level from the three figures:
// 0.5/KiB of SavedVariables + 0.3/Lua file + 0.2/MiB of folder, truncated.
domain::LoadMetrics computeLoadMetrics(int64_t folderBytes, int64_t luaFiles, int64_t svBytes);

}  // namespace velkor::manager
