// Addon manifests: the ".txt"/".addon" file in every addon folder whose
// "## Key: value" lines describe the addon.
#pragma once

#include <functional>
#include <iosfwd>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::store {

struct ManifestInfo {
  std::string Title;
  std::string Version;
  std::string Author;
  std::string APIVersion;
  std::string DependsOn;
  std::string SavedVariables;
  std::string Description;
  // "## AddOnVersion:": the number the game compares when it finds one addon
  // twice (the highest wins); raw text, often missing or not a number.
  std::string AddOnVersion;
  // "## OptionalDependsOn" lines joined like DependsOn: addons loaded first
  // when present, without which the addon still loads.
  std::string OptionalDependsOn;
  bool operator==(const ManifestInfo&) const = default;
};
// Readable test output.
std::ostream& operator<<(std::ostream& os, const ManifestInfo& m);

// Longest line a manifest may hold.
inline constexpr size_t kMaxManifestLine = 64 * 1024;
// Longest manifest (real ones are a few KiB) and longest DependsOn value, the
// DependsOn lines joined.
inline constexpr size_t kMaxManifestSize = 1024 * 1024;
inline constexpr size_t kMaxDependsOn = 64 * 1024;

// The operators that may follow a dependency name, in the order they are tried.
inline constexpr std::string_view versionBoundSeparators[] = {">=", "<=", "==", ">", "<"};

// Path of the manifest of folder `name` inside `dir`: "<name>.txt", else
// "<name>.addon", else the first ".txt"/".addon" file in name order; empty
// when there is none. Never fails.
std::string FindManifestPath(const std::string& dir, const std::string& name);

// Reads a manifest file. An unopenable file returns the open error.
Result<ManifestInfo> ParseManifest(const std::string& path);

// Reads manifest text in one forward pass. `read` fills up to `cap` bytes and
// returns how many it wrote, 0 at the end of the stream, or an error.
using ChunkReader = std::function<Result<size_t>(char* buf, size_t cap)>;
Result<ManifestInfo> ParseManifestFromReader(const ChunkReader& read);
Result<ManifestInfo> ParseManifestFromReader(std::istream& in);
Result<ManifestInfo> ParseManifestFromString(std::string_view text);

// Splits a raw DependsOn value into dependency names, dropping version bounds
// ("LibAddonMenu-2.0>=32" -> "LibAddonMenu-2.0"). Absent when there are none.
std::optional<std::vector<std::string>> ParseDependsOnField(std::string_view raw);

}  // namespace velkor::store
