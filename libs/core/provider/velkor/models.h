// The documents of the addon registry: the index of all addons, one manifest
// per addon and one per version, as read from the registry's static JSON
// files. Times are milliseconds since the Unix epoch.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::registry {

// One entry of "index.json".
struct RegistryAddon {
  std::string ID;  // normally without the "velkor:" prefix
  std::string Name;
  std::string Author;
  std::string Description;
  std::string Category;  // empty means "Utility"
  std::string LatestVersion;
  int64_t LastUpdated = 0;
  std::string ManifestURL;  // relative to the registry root
  bool operator==(const RegistryAddon&) const = default;
};

struct RegistryIndex {
  std::string SchemaVersion;
  std::string UpdatedAt;  // a text here, unlike the times elsewhere
  std::vector<RegistryAddon> Addons;
  bool operator==(const RegistryIndex&) const = default;
};

struct RegistryVersionInfo {
  std::string Version;
  int64_t ReleaseDate = 0;
  std::string ManifestURL;
  std::string ArchiveURL;
  std::string SHA256;  // 64 hexadecimal digits in either case
  bool operator==(const RegistryVersionInfo&) const = default;
};

// "<id>/manifest.json" below the registry root.
struct RegistryAddonManifest {
  std::string SchemaVersion;
  std::string ID;
  std::string Name;
  std::string Author;
  std::string Description;
  std::string Category;
  std::string LatestVersion;
  int64_t UpdatedAt = 0;
  std::vector<RegistryVersionInfo> Versions;  // the first one is the current version
  bool operator==(const RegistryAddonManifest&) const = default;
};

// Same fields and keys as domain::AddonDependency; empty fields are left out
// when encoded.
struct RegistryDependency {
  std::string Name;
  std::string Provider;  // empty means "esoui"
  std::string ID;
  std::string URL;
  std::string VersionRequirement;
  bool Optional = false;
  bool operator==(const RegistryDependency&) const = default;
};

struct RegistryVersionManifest {
  std::string SchemaVersion;
  std::string AddonID;
  std::string Version;
  int64_t ReleaseDate = 0;
  std::vector<std::string> GameAPIVersions;
  std::string ArchiveURL;
  std::string SHA256;
  int64_t ArchiveSizeBytes = 0;
  std::string Changelog;
  std::vector<RegistryDependency> Dependencies;
  bool operator==(const RegistryVersionManifest&) const = default;
};

// JSON forms. Decoding throws nlohmann's exceptions on a wrong type; use
// velkor::json::decode / fromJson, which turn them into errors.
#define VELKOR_REGISTRY_JSON(T)                        \
  void to_json(nlohmann::ordered_json& j, const T& v); \
  void from_json(const nlohmann::ordered_json& j, T& v);
VELKOR_REGISTRY_JSON(RegistryAddon)
VELKOR_REGISTRY_JSON(RegistryIndex)
VELKOR_REGISTRY_JSON(RegistryVersionInfo)
VELKOR_REGISTRY_JSON(RegistryAddonManifest)
VELKOR_REGISTRY_JSON(RegistryDependency)
VELKOR_REGISTRY_JSON(RegistryVersionManifest)
#undef VELKOR_REGISTRY_JSON

}  // namespace velkor::registry
