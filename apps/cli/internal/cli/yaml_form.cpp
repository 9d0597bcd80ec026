/*
 * Builds the YAML form of the domain and store records, naming each field by hand, so a field
 * added to one of these records is missing from YAML output until it is added here too. Nested
 * records go back through yamlForm: an addon carries its metadata, which carries its screenshots.
 * Types without an overload have the keys of their JSON form rewritten instead.
 */
#include "cli/yaml_form.h"

#include <cctype>

namespace velkor::cli {

using json::Json;

Json yamlForm(const domain::AddonDependency& v) {
  return Json{{"name", v.Name},
              {"provider", v.Provider},
              {"id", v.ID},
              {"url", v.URL},
              {"versionrequirement", v.VersionRequirement},
              {"optional", v.Optional}};
}

Json yamlForm(const domain::AddonScreenshot& v) {
  return Json{{"url", v.URL}, {"thumbnailurl", v.ThumbnailURL}, {"title", v.Title}};
}

Json yamlForm(const domain::AddonMetadata& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["author"] = v.Author;
  j["version"] = v.Version;
  j["description"] = v.Description;
  j["category"] = v.Category;
  j["downloadurl"] = v.DownloadURL;
  j["url"] = v.URL;
  j["dependencies"] = yamlForm(v.Dependencies);
  j["structureddeps"] = yamlForm(v.StructuredDeps);
  j["sha256"] = v.SHA256;
  j["changelog"] = v.ChangeLog;
  j["changelogurl"] = v.ChangeLogURL;
  j["ignored"] = v.Ignored;
  j["hasconflict"] = v.HasConflict;
  j["conflicts"] = yamlForm(v.Conflicts);
  j["lastupdated"] = v.LastUpdated;
  j["providername"] = v.ProviderName;
  j["installdate"] = v.InstallDate;
  j["screenshots"] = yamlForm(v.Screenshots);
  return j;
}

Json yamlForm(const domain::LoadMetrics& v) {
  Json j = Json::object();
  j["foldersizebytes"] = v.FolderSizeBytes;
  j["luafilecount"] = v.LuaFileCount;
  j["svsizebytes"] = v.SVSizeBytes;
  j["impactscore"] = v.ImpactScore;
  j["impactlevel"] = v.ImpactLevel;
  j["measuredloadms"] = yamlForm(v.MeasuredLoadMs);
  return j;
}

Json yamlForm(const domain::Addon& v) {
  Json j = Json::object();
  j["metadata"] = yamlForm(v.Metadata);
  j["status"] = v.Status;
  j["installedpath"] = v.InstalledPath;
  j["isenabled"] = v.IsEnabled;
  j["manifestname"] = v.ManifestName;
  j["loadmetrics"] = yamlForm(v.LoadMetrics);
  return j;
}

Json yamlForm(const domain::Category& v) { return Json{{"id", v.ID}, {"name", v.Name}}; }

Json yamlForm(const domain::ProviderInfo& v) {
  return Json{{"id", v.ID}, {"name", v.Name}, {"isdefault", v.IsDefault}};
}

Json yamlForm(const store::Context& v) {
  return Json{{"name", v.Name}, {"addonpath", v.AddonPath}, {"savedvariablespath", v.SavedVariablesPath}};
}

// Recurses through arrays and objects and returns scalars unchanged, so only keys are rewritten:
// "installed_path" becomes "installedpath". Keys that are data inside such a record are rewritten
// too, unlike those of a map passed to yamlForm.
Json yamlKeysFromJson(const Json& j) {
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& item : j) out.push_back(yamlKeysFromJson(item));
    return out;
  }
  if (!j.is_object()) return j;
  Json out = Json::object();
  for (const auto& [k, item] : j.items()) {
    std::string key;
    for (char c : k) {
      if (c == '_' || c == '-') continue;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which bytes of non-ASCII keys can be.
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Keys that differ only in case or separators, such as "a_b" and "ab", meet here and the later
    // one replaces the earlier.
    out[key] = yamlKeysFromJson(item);
  }
  return out;
}

}  // namespace velkor::cli
