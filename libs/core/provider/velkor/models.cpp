/*
 * Translates the six registry documents to and from JSON, with one to_json and one from_json per
 * type. The JSON library finds these functions by argument type, so they must stay in the
 * namespace of the structs. The nested lists (addons, versions, dependencies) go through the pair
 * of their element type, so a change to one pair also changes the documents that contain it. A key
 * has to be spelled alike in both functions of a pair, or the field does not survive a round trip.
 */
#include "provider/velkor/models.h"

#include "base/json.h"

namespace velkor::registry {

using json::get;
using json::Json;
using json::put;
using json::putOmitEmpty;

void to_json(Json& j, const RegistryAddon& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "name", v.Name);
  put(j, "author", v.Author);
  put(j, "description", v.Description);
  put(j, "category", v.Category);
  put(j, "latest_version", v.LatestVersion);
  // The time key is "last_updated" in an index entry but "updated_at" in the addon's own manifest.
  put(j, "last_updated", v.LastUpdated);
  put(j, "manifest_url", v.ManifestURL);
}
// Nothing resets v first, so a field that get leaves unwritten keeps the value the caller passed
// in. Decode into a fresh object.
void from_json(const Json& j, RegistryAddon& v) {
  get(j, "id", v.ID);
  get(j, "name", v.Name);
  get(j, "author", v.Author);
  get(j, "description", v.Description);
  get(j, "category", v.Category);
  get(j, "latest_version", v.LatestVersion);
  get(j, "last_updated", v.LastUpdated);
  get(j, "manifest_url", v.ManifestURL);
}

void to_json(Json& j, const RegistryIndex& v) {
  j = Json::object();
  put(j, "schema_version", v.SchemaVersion);
  // Text here, whereas the same key in RegistryAddonManifest holds a number, so the two documents
  // cannot share a decoder for it.
  put(j, "updated_at", v.UpdatedAt);
  put(j, "addons", v.Addons);
}
void from_json(const Json& j, RegistryIndex& v) {
  get(j, "schema_version", v.SchemaVersion);
  get(j, "updated_at", v.UpdatedAt);
  get(j, "addons", v.Addons);
}

void to_json(Json& j, const RegistryVersionInfo& v) {
  j = Json::object();
  put(j, "version", v.Version);
  put(j, "release_date", v.ReleaseDate);
  put(j, "manifest_url", v.ManifestURL);
  put(j, "archive_url", v.ArchiveURL);
  put(j, "sha256", v.SHA256);
}
void from_json(const Json& j, RegistryVersionInfo& v) {
  get(j, "version", v.Version);
  get(j, "release_date", v.ReleaseDate);
  get(j, "manifest_url", v.ManifestURL);
  get(j, "archive_url", v.ArchiveURL);
  get(j, "sha256", v.SHA256);
}

void to_json(Json& j, const RegistryAddonManifest& v) {
  j = Json::object();
  put(j, "schema_version", v.SchemaVersion);
  put(j, "id", v.ID);
  put(j, "name", v.Name);
  put(j, "author", v.Author);
  put(j, "description", v.Description);
  put(j, "category", v.Category);
  put(j, "latest_version", v.LatestVersion);
  put(j, "updated_at", v.UpdatedAt);
  // Order matters in this list, because the provider takes the first element as the current
  // version. Keep it as it stands, without sorting.
  put(j, "versions", v.Versions);
}
void from_json(const Json& j, RegistryAddonManifest& v) {
  get(j, "schema_version", v.SchemaVersion);
  get(j, "id", v.ID);
  get(j, "name", v.Name);
  get(j, "author", v.Author);
  get(j, "description", v.Description);
  get(j, "category", v.Category);
  get(j, "latest_version", v.LatestVersion);
  get(j, "updated_at", v.UpdatedAt);
  get(j, "versions", v.Versions);
}

void to_json(Json& j, const RegistryDependency& v) {
  // Starting from an object matters most here: a dependency with no field set is then still
  // written as {} and not as null.
  j = Json::object();
  putOmitEmpty(j, "name", v.Name);
  putOmitEmpty(j, "provider", v.Provider);
  putOmitEmpty(j, "id", v.ID);
  putOmitEmpty(j, "url", v.URL);
  putOmitEmpty(j, "version_requirement", v.VersionRequirement);
  putOmitEmpty(j, "optional", v.Optional);
}
void from_json(const Json& j, RegistryDependency& v) {
  get(j, "name", v.Name);
  get(j, "provider", v.Provider);
  get(j, "id", v.ID);
  get(j, "url", v.URL);
  get(j, "version_requirement", v.VersionRequirement);
  get(j, "optional", v.Optional);
}

void to_json(Json& j, const RegistryVersionManifest& v) {
  j = Json::object();
  put(j, "schema_version", v.SchemaVersion);
  // The addon is named by "addon_id" in this document, while "id" is the key in the index and the
  // addon manifest.
  put(j, "addon_id", v.AddonID);
  put(j, "version", v.Version);
  put(j, "release_date", v.ReleaseDate);
  put(j, "game_api_versions", v.GameAPIVersions);
  put(j, "archive_url", v.ArchiveURL);
  put(j, "sha256", v.SHA256);
  put(j, "archive_size_bytes", v.ArchiveSizeBytes);
  put(j, "changelog", v.Changelog);
  put(j, "dependencies", v.Dependencies);
}
void from_json(const Json& j, RegistryVersionManifest& v) {
  get(j, "schema_version", v.SchemaVersion);
  get(j, "addon_id", v.AddonID);
  get(j, "version", v.Version);
  get(j, "release_date", v.ReleaseDate);
  get(j, "game_api_versions", v.GameAPIVersions);
  get(j, "archive_url", v.ArchiveURL);
  get(j, "sha256", v.SHA256);
  get(j, "archive_size_bytes", v.ArchiveSizeBytes);
  get(j, "changelog", v.Changelog);
  get(j, "dependencies", v.Dependencies);
}

}  // namespace velkor::registry
