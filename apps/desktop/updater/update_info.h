// The release manifest "latest-version.json" that the self-update reads, and
// the payload of the "app-update-found" event.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>

namespace velkor::updater {

// One downloadable build of a release.
struct PlatformUpdateInfo {
  std::string Filename;  // relative to the release location
  std::string Checksum;  // SHA-256 as lower-case hexadecimal; empty when the publisher gave none
};

struct UpdateInfo {
  std::string Version;  // with or without a leading "v"
  std::string ReleaseDate;
  std::string ReleaseNotes;
  // Platform key ("windows-amd64", "linux-amd64") -> build; absent encodes as null.
  std::optional<std::map<std::string, PlatformUpdateInfo>> Platforms;
};

// {"filename","checksum"}
void to_json(nlohmann::ordered_json& j, const PlatformUpdateInfo& p);
void from_json(const nlohmann::ordered_json& j, PlatformUpdateInfo& p);
// {"version","release_date","release_notes","platforms"}
void to_json(nlohmann::ordered_json& j, const UpdateInfo& u);
void from_json(const nlohmann::ordered_json& j, UpdateInfo& u);

}  // namespace velkor::updater
