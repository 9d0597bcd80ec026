/*
 * Maps the release manifest to and from JSON, with each writer and reader pair using the same
 * keys, so a key must be changed in both. An UpdateInfo's platform map goes through the
 * PlatformUpdateInfo pair for its values.
 */
#include "updater/update_info.h"

#include "base/json.h"

namespace velkor::updater {

void to_json(nlohmann::ordered_json& j, const PlatformUpdateInfo& p) {
  // Assigning a fresh object discards whatever j held before, so no old keys survive.
  j = nlohmann::ordered_json::object();
  json::put(j, "filename", p.Filename);
  json::put(j, "checksum", p.Checksum);
}

void from_json(const nlohmann::ordered_json& j, PlatformUpdateInfo& p) {
  json::get(j, "filename", p.Filename);
  json::get(j, "checksum", p.Checksum);
}

void to_json(nlohmann::ordered_json& j, const UpdateInfo& u) {
  j = nlohmann::ordered_json::object();
  json::put(j, "version", u.Version);
  json::put(j, "release_date", u.ReleaseDate);
  json::put(j, "release_notes", u.ReleaseNotes);
  json::put(j, "platforms", u.Platforms);
}

void from_json(const nlohmann::ordered_json& j, UpdateInfo& u) {
  json::get(j, "version", u.Version);
  json::get(j, "release_date", u.ReleaseDate);
  json::get(j, "release_notes", u.ReleaseNotes);
  json::get(j, "platforms", u.Platforms);
}

}  // namespace velkor::updater
