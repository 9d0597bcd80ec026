// The records every part of Velkor exchanges. They are plain values; their
// JSON forms (see types.cpp) are the ones the user interface, the metadata
// files, the configuration file and the CLI's JSON output use.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::domain {

// Status values of an Addon. The letter case is part of the value.
using AddonStatus = std::string;
namespace status {
inline constexpr std::string_view Installed = "installed";
inline constexpr std::string_view Conflict = "Conflict";
inline constexpr std::string_view Unmanaged = "Unmanaged";
inline constexpr std::string_view Uninstalled = "Uninstalled";
inline constexpr std::string_view Available = "available";
inline constexpr std::string_view MissingDependency = "MissingDependency";
// An addon folder inside another addon's folder, which the game loads as an
// addon of its own; it comes and goes with its top-level folder.
inline constexpr std::string_view Nested = "Nested";
}  // namespace status

// Names an addon source.
using ProviderID = std::string;
inline constexpr std::string_view ProviderESOUI = "esoui";
inline constexpr std::string_view ProviderVelkor = "velkor";

struct AddonDependency {
  std::string Name;
  std::string Provider;
  std::string ID;
  std::string URL;
  std::string VersionRequirement;
  bool Optional = false;
  bool operator==(const AddonDependency&) const = default;
};

struct AddonScreenshot {
  std::string URL;
  std::string ThumbnailURL;
  std::string Title;
  bool operator==(const AddonScreenshot&) const = default;
};

struct AddonMetadata {
  std::string ID;
  std::string Name;
  std::string Author;
  std::string Version;
  std::string Description;
  std::string Category;
  std::string DownloadURL;
  std::string URL;
  std::optional<std::vector<std::string>> Dependencies;  // null when absent, [] when empty
  std::vector<AddonDependency> StructuredDeps;            // omitted when empty
  std::string SHA256;
  std::string ChangeLog;
  std::string ChangeLogURL;
  bool Ignored = false;
  // Kept at its installed version: never offered or applied as an update.
  bool Pinned = false;
  bool HasConflict = false;
  std::vector<AddonMetadata> Conflicts;  // omitted when empty
  int64_t LastUpdated = 0;
  std::string ProviderName;
  int64_t InstallDate = 0;
  std::vector<AddonScreenshot> Screenshots;  // omitted when empty
  bool operator==(const AddonMetadata&) const = default;
};

struct LoadMetrics {
  int64_t FolderSizeBytes = 0;
  int64_t LuaFileCount = 0;
  int64_t SVSizeBytes = 0;
  int64_t ImpactScore = 0;
  std::string ImpactLevel;
  std::optional<int64_t> MeasuredLoadMs;  // absent when unknown; 0 is left out of JSON too
  bool operator==(const LoadMetrics&) const = default;
};

struct Addon {
  AddonMetadata Metadata;
  AddonStatus Status;
  std::string InstalledPath;
  bool IsEnabled = false;
  std::string ManifestName;
  std::optional<domain::LoadMetrics> LoadMetrics;
  // Addons inside addon folders. `Parent`: for a nested addon, the name of
  // the top-level folder it lies in (empty for a top-level one).
  // `AddOnVersion`: the manifest's "## AddOnVersion" as a number (0 when
  // missing or not a number), filled for nested addons and for every copy of
  // an addon the folder holds more than once. `Shadowed`: another copy of the
  // same addon name wins when the game loads (`ShadowedBy` is its path).
  std::string Parent;
  int64_t AddOnVersion = 0;
  bool Shadowed = false;
  std::string ShadowedBy;
  bool operator==(const Addon&) const = default;
};

struct Category {
  std::string ID;
  std::string Name;
  bool operator==(const Category&) const = default;
};

struct ProviderInfo {
  ProviderID ID;
  std::string Name;
  bool IsDefault = false;
  bool operator==(const ProviderInfo&) const = default;
};

struct FollowedAuthor {
  std::string Provider;
  std::string Name;
  bool operator==(const FollowedAuthor&) const = default;
};

struct AuthorLink {
  std::string ID;
  std::string Alias;
  std::optional<std::vector<FollowedAuthor>> Authors;
  bool operator==(const AuthorLink&) const = default;
};

struct DependencyNode {
  domain::Addon Addon;
  std::optional<std::vector<std::string>> DependentDirs;
  std::optional<std::vector<std::string>> DependencyDirs;
  bool operator==(const DependencyNode&) const = default;
};

struct DependencyGraph {
  std::map<std::string, DependencyNode> Nodes;
  std::optional<std::vector<Addon>> Orphans;
  bool operator==(const DependencyGraph&) const = default;
};

struct HookCaller {
  std::string Addon;
  std::string Line;
  int64_t Count = 0;
  int64_t Timestamp = 0;
  bool operator==(const HookCaller&) const = default;
};

struct HookCollision {
  std::string Target;
  std::string Type;
  std::optional<std::vector<HookCaller>> Callers;
  bool operator==(const HookCollision&) const = default;
};

struct ErrorLogEntry {
  std::string Message;
  int64_t Timestamp = 0;
  int64_t Count = 0;
  std::string SuspectedAddon;
  bool operator==(const ErrorLogEntry&) const = default;
};

// JSON forms. Decoding throws nlohmann's exceptions on a wrong type; use
// velkor::json::decode / fromJson, which turn them into errors.
#define VELKOR_DOMAIN_JSON(T)                          \
  void to_json(nlohmann::ordered_json& j, const T& v); \
  void from_json(const nlohmann::ordered_json& j, T& v);
VELKOR_DOMAIN_JSON(AddonDependency)
VELKOR_DOMAIN_JSON(AddonScreenshot)
VELKOR_DOMAIN_JSON(AddonMetadata)
VELKOR_DOMAIN_JSON(LoadMetrics)
VELKOR_DOMAIN_JSON(Addon)
VELKOR_DOMAIN_JSON(Category)
VELKOR_DOMAIN_JSON(ProviderInfo)
VELKOR_DOMAIN_JSON(FollowedAuthor)
VELKOR_DOMAIN_JSON(AuthorLink)
VELKOR_DOMAIN_JSON(DependencyNode)
VELKOR_DOMAIN_JSON(DependencyGraph)
VELKOR_DOMAIN_JSON(HookCaller)
VELKOR_DOMAIN_JSON(HookCollision)
VELKOR_DOMAIN_JSON(ErrorLogEntry)
#undef VELKOR_DOMAIN_JSON

// Strips the game's text codes (any letter case): colours "|cRRGGBB" and
// "|r", textures "|t...|t" and "|u...|u" (removed whole) and links
// "|H...|h<text>|h" (the text stays). When a code was removed, runs of
// blanks become one and the ends are trimmed; a text without codes comes
// back unchanged. The one function used for names, authors and descriptions
// shown, searched and matched.
std::string CleanString(std::string_view s);
// Lower-cases a dependency or folder name and drops one trailing version
// suffix such as "-2.0" ("LibAddonMenu-2.0" -> "libaddonmenu").
std::string NormalizeDependencyName(std::string_view s);

}  // namespace velkor::domain
