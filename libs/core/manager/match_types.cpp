/*
 * Converts the matching records to and from JSON, with key names that must agree between each
 * to_json and from_json pair. DependencyResolution is only written, never read back here.
 */
#include "base/json.h"
#include "manager/match_types.h"

namespace velkor::manager {

using json::Json;
using json::put;

void to_json(Json& j, const MatchScore& v) {
  j = Json::object();
  j["addon"] = v.Addon;
  j["ratio"] = v.Ratio;
}

void to_json(Json& j, const UnmanagedMatchTask& v) {
  j = Json::object();
  put(j, "folderName", v.FolderName);
  put(j, "title", v.Title);
  put(j, "author", v.Author);
  put(j, "version", v.Version);
  put(j, "description", v.Description);
  put(j, "matches", v.Matches);
  // Left out when false; the reset to a default record in from_json makes a missing key read as
  // false again.
  json::putOmitEmpty(j, "isMissingDependency", v.IsMissingDependency);
}

void from_json(const Json& j, MatchScore& v) {
  v = MatchScore{};
  json::get(j, "addon", v.Addon);
  json::get(j, "ratio", v.Ratio);
}

void from_json(const Json& j, UnmanagedMatchTask& v) {
  // Clears the target first, so nothing of its earlier content can survive a key that is missing.
  v = UnmanagedMatchTask{};
  json::get(j, "folderName", v.FolderName);
  json::get(j, "title", v.Title);
  json::get(j, "author", v.Author);
  json::get(j, "version", v.Version);
  json::get(j, "description", v.Description);
  json::get(j, "matches", v.Matches);
  json::get(j, "isMissingDependency", v.IsMissingDependency);
}

void to_json(Json& j, const DependencyResolution& v) {
  j = Json::object();
  put(j, "results", v.Results);
  // This record uses snake_case, unlike the camelCase keys above.
  put(j, "best_match_id", v.BestMatchID);
}

}  // namespace velkor::manager
