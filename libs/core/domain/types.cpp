/*
 * Gives each domain record its JSON form as a to_json / from_json pair, which nlohmann's library
 * finds because the functions share the records' namespace. A writer replaces the target with an
 * empty object and then adds its keys; the ordered JSON type keeps that order, so moving a line
 * changes the written text. A reader looks its fields up by key, so order plays no part there.
 * Records inside records go through their own pairs. A key's spelling must stay the same in both
 * halves of a pair, or the field is lost on the way back.
 */
#include "domain/types.h"

#include "base/json.h"

namespace velkor::domain {

using json::get;
using json::Json;
using json::put;
using json::putOmitEmpty;

void to_json(Json& j, const AddonDependency& v) {
  // Starting from an object replaces whatever j held before.
  j = Json::object();
  put(j, "name", v.Name);
  putOmitEmpty(j, "provider", v.Provider);
  putOmitEmpty(j, "id", v.ID);
  putOmitEmpty(j, "url", v.URL);
  putOmitEmpty(j, "version_requirement", v.VersionRequirement);
  putOmitEmpty(j, "optional", v.Optional);
}
void from_json(const Json& j, AddonDependency& v) {
  get(j, "name", v.Name);
  get(j, "provider", v.Provider);
  get(j, "id", v.ID);
  get(j, "url", v.URL);
  get(j, "version_requirement", v.VersionRequirement);
  get(j, "optional", v.Optional);
}

// The thumbnail address goes through put like the main one, so its key is written even when the
// text is empty; only the title may be missing.
void to_json(Json& j, const AddonScreenshot& v) {
  j = Json::object();
  put(j, "url", v.URL);
  put(j, "thumbnail_url", v.ThumbnailURL);
  putOmitEmpty(j, "title", v.Title);
}
void from_json(const Json& j, AddonScreenshot& v) {
  get(j, "url", v.URL);
  get(j, "thumbnail_url", v.ThumbnailURL);
  get(j, "title", v.Title);
}

void to_json(Json& j, const AddonMetadata& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "name", v.Name);
  put(j, "author", v.Author);
  put(j, "version", v.Version);
  put(j, "description", v.Description);
  put(j, "category", v.Category);
  put(j, "download_url", v.DownloadURL);
  put(j, "url", v.URL);
  // This list is optional and its key is written in every case, which keeps "no list" (null) apart
  // from "an empty list" ([]). The structured list below is a plain vector, left out when empty,
  // and cannot make that distinction.
  put(j, "dependencies", v.Dependencies);
  putOmitEmpty(j, "structured_deps", v.StructuredDeps);
  putOmitEmpty(j, "sha256", v.SHA256);
  putOmitEmpty(j, "changelog", v.ChangeLog);
  put(j, "changelog_url", v.ChangeLogURL);
  putOmitEmpty(j, "ignored", v.Ignored);
  putOmitEmpty(j, "pinned", v.Pinned);
  putOmitEmpty(j, "has_conflict", v.HasConflict);
  // The entries are AddonMetadata themselves, so writing them comes back to this function. The
  // recursion ends at entries without conflicts; as the records are held by value, there can be no
  // cycle.
  putOmitEmpty(j, "conflicts", v.Conflicts);
  putOmitEmpty(j, "last_updated", v.LastUpdated);
  putOmitEmpty(j, "provider_name", v.ProviderName);
  putOmitEmpty(j, "install_date", v.InstallDate);
  putOmitEmpty(j, "screenshots", v.Screenshots);
}
// A value of the wrong type throws partway, and the fields read before it are already changed, so
// a record whose decoding failed should be discarded.
void from_json(const Json& j, AddonMetadata& v) {
  get(j, "id", v.ID);
  get(j, "name", v.Name);
  get(j, "author", v.Author);
  get(j, "version", v.Version);
  get(j, "description", v.Description);
  get(j, "category", v.Category);
  get(j, "download_url", v.DownloadURL);
  get(j, "url", v.URL);
  get(j, "dependencies", v.Dependencies);
  get(j, "structured_deps", v.StructuredDeps);
  get(j, "sha256", v.SHA256);
  get(j, "changelog", v.ChangeLog);
  get(j, "changelog_url", v.ChangeLogURL);
  get(j, "ignored", v.Ignored);
  get(j, "pinned", v.Pinned);
  get(j, "has_conflict", v.HasConflict);
  get(j, "conflicts", v.Conflicts);
  get(j, "last_updated", v.LastUpdated);
  get(j, "provider_name", v.ProviderName);
  get(j, "install_date", v.InstallDate);
  get(j, "screenshots", v.Screenshots);
}

// An absent load time and a measured 0 give the same JSON, so the two cannot be told apart after
// writing and reading back.
void to_json(Json& j, const LoadMetrics& v) {
  j = Json::object();
  put(j, "folder_size_bytes", v.FolderSizeBytes);
  put(j, "lua_file_count", v.LuaFileCount);
  put(j, "sv_size_bytes", v.SVSizeBytes);
  put(j, "impact_score", v.ImpactScore);
  put(j, "impact_level", v.ImpactLevel);
  // A measured 0 is left out like an unknown value.
  if (v.MeasuredLoadMs && *v.MeasuredLoadMs != 0) j["measured_load_ms"] = *v.MeasuredLoadMs;
}
void from_json(const Json& j, LoadMetrics& v) {
  get(j, "folder_size_bytes", v.FolderSizeBytes);
  get(j, "lua_file_count", v.LuaFileCount);
  get(j, "sv_size_bytes", v.SVSizeBytes);
  get(j, "impact_score", v.ImpactScore);
  get(j, "impact_level", v.ImpactLevel);
  get(j, "measured_load_ms", v.MeasuredLoadMs);
}

void to_json(Json& j, const Addon& v) {
  j = Json::object();
  put(j, "metadata", v.Metadata);
  put(j, "status", v.Status);
  put(j, "installed_path", v.InstalledPath);
  put(j, "is_enabled", v.IsEnabled);
  putOmitEmpty(j, "manifest_name", v.ManifestName);
  putOmitEmpty(j, "load_metrics", v.LoadMetrics);
  putOmitEmpty(j, "parent", v.Parent);
  putOmitEmpty(j, "addon_version", v.AddOnVersion);
  putOmitEmpty(j, "shadowed", v.Shadowed);
  putOmitEmpty(j, "shadowed_by", v.ShadowedBy);
}
// The status is plain text here and is not checked against the known status values, so an unknown
// one is kept as it stands.
void from_json(const Json& j, Addon& v) {
  get(j, "metadata", v.Metadata);
  get(j, "status", v.Status);
  get(j, "installed_path", v.InstalledPath);
  get(j, "is_enabled", v.IsEnabled);
  get(j, "manifest_name", v.ManifestName);
  get(j, "load_metrics", v.LoadMetrics);
  get(j, "parent", v.Parent);
  get(j, "addon_version", v.AddOnVersion);
  get(j, "shadowed", v.Shadowed);
  get(j, "shadowed_by", v.ShadowedBy);
}

void to_json(Json& j, const Category& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "name", v.Name);
}
void from_json(const Json& j, Category& v) {
  get(j, "id", v.ID);
  get(j, "name", v.Name);
}

// The default flag goes through put, so its key is there for false as well as for true.
void to_json(Json& j, const ProviderInfo& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "name", v.Name);
  put(j, "is_default", v.IsDefault);
}
void from_json(const Json& j, ProviderInfo& v) {
  get(j, "id", v.ID);
  get(j, "name", v.Name);
  get(j, "is_default", v.IsDefault);
}

void to_json(Json& j, const FollowedAuthor& v) {
  j = Json::object();
  put(j, "provider", v.Provider);
  put(j, "name", v.Name);
}
void from_json(const Json& j, FollowedAuthor& v) {
  get(j, "provider", v.Provider);
  get(j, "name", v.Name);
}

// Each entry of the author list is written through the FollowedAuthor pair, as an object with
// provider and name.
void to_json(Json& j, const AuthorLink& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "alias", v.Alias);
  put(j, "authors", v.Authors);
}
void from_json(const Json& j, AuthorLink& v) {
  get(j, "id", v.ID);
  get(j, "alias", v.Alias);
  get(j, "authors", v.Authors);
}

// Under "addon" stands the whole Addon record, not just its name, so a change to Addon's JSON form
// also changes every node of a graph.
void to_json(Json& j, const DependencyNode& v) {
  j = Json::object();
  put(j, "addon", v.Addon);
  put(j, "dependent_dirs", v.DependentDirs);
  put(j, "dependency_dirs", v.DependencyDirs);
}
void from_json(const Json& j, DependencyNode& v) {
  get(j, "addon", v.Addon);
  get(j, "dependent_dirs", v.DependentDirs);
  get(j, "dependency_dirs", v.DependencyDirs);
}

void to_json(Json& j, const DependencyGraph& v) {
  j = Json::object();
  // The nodes are collected in an object of their own, so a graph without nodes writes {} and not
  // null. The map hands them over sorted by key, which makes equal graphs give equal text.
  Json nodes = Json::object();
  for (const auto& [k, n] : v.Nodes) nodes[k] = n;
  j["nodes"] = std::move(nodes);
  put(j, "orphans", v.Orphans);
}
void from_json(const Json& j, DependencyGraph& v) {
  // The loop below only adds or replaces entries, so without this a graph that was filled before
  // would keep its old nodes.
  v.Nodes.clear();
  // Input that is not a record yields an empty graph: the nodes are cleared above and the orphans
  // reset here.
  if (!json::isRecord(j)) {
    v.Orphans.reset();
    return;
  }
  // A missing or null "nodes" leaves the map empty and reading goes on with the orphans.
  if (auto it = j.find("nodes"); it != j.end() && !it->is_null()) {
    for (const auto& [k, n] : it->items()) v.Nodes[k] = n.get<DependencyNode>();
  }
  get(j, "orphans", v.Orphans);
}

// Unlike in DependencyNode, "addon" is a plain text here, and "line" is a text too, not a number.
void to_json(Json& j, const HookCaller& v) {
  j = Json::object();
  put(j, "addon", v.Addon);
  put(j, "line", v.Line);
  put(j, "count", v.Count);
  put(j, "timestamp", v.Timestamp);
}
void from_json(const Json& j, HookCaller& v) {
  get(j, "addon", v.Addon);
  get(j, "line", v.Line);
  get(j, "count", v.Count);
  get(j, "timestamp", v.Timestamp);
}

void to_json(Json& j, const HookCollision& v) {
  j = Json::object();
  put(j, "target", v.Target);
  put(j, "type", v.Type);
  put(j, "callers", v.Callers);
}
void from_json(const Json& j, HookCollision& v) {
  get(j, "target", v.Target);
  get(j, "type", v.Type);
  get(j, "callers", v.Callers);
}

void to_json(Json& j, const ErrorLogEntry& v) {
  j = Json::object();
  put(j, "message", v.Message);
  put(j, "timestamp", v.Timestamp);
  put(j, "count", v.Count);
  putOmitEmpty(j, "suspected_addon", v.SuspectedAddon);
}
void from_json(const Json& j, ErrorLogEntry& v) {
  get(j, "message", v.Message);
  get(j, "timestamp", v.Timestamp);
  get(j, "count", v.Count);
  get(j, "suspected_addon", v.SuspectedAddon);
}

}  // namespace velkor::domain
