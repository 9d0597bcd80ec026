#include "base/json.h"
#include "store/config.h"

namespace velkor::store {

using json::get;
using json::Json;
using json::put;
using json::putOmitEmpty;

// Starting from an empty object drops whatever the caller's tree held before. The record carries
// its own name besides the map key Config files it under; neither direction compares the two.
void to_json(Json& j, const Context& v) {
  j = Json::object();
  put(j, "name", v.Name);
  put(j, "addon_path", v.AddonPath);
  put(j, "saved_variables_path", v.SavedVariablesPath);
}
void from_json(const Json& j, Context& v) {
  get(j, "name", v.Name);
  get(j, "addon_path", v.AddonPath);
  get(j, "saved_variables_path", v.SavedVariablesPath);
}

void to_json(Json& j, const S3Config& v) {
  j = Json::object();
  put(j, "endpoint", v.Endpoint);
  put(j, "region", v.Region);
  put(j, "bucket", v.Bucket);
  put(j, "access_key", v.AccessKey);
  put(j, "secret_key", v.SecretKey);
}
void from_json(const Json& j, S3Config& v) {
  get(j, "endpoint", v.Endpoint);
  get(j, "region", v.Region);
  get(j, "bucket", v.Bucket);
  get(j, "access_key", v.AccessKey);
  get(j, "secret_key", v.SecretKey);
}

void to_json(Json& j, const Config& v) {
  j = Json::object();
  put(j, "addon_path", v.AddonPath);
  put(j, "saved_variables_path", v.SavedVariablesPath);
  Json contexts = Json::object();
  for (const auto& [name, c] : v.Contexts) contexts[name] = c;
  j["contexts"] = std::move(contexts);
  put(j, "default_context", v.DefaultContext);
  put(j, "backup_path", v.BackupPath);
  put(j, "cloud_provider", v.CloudProvider);
  put(j, "cloud_backup_prefix", v.CloudBackupPrefix);
  put(j, "s3_config", v.S3Config);
  put(j, "gdrive_token", v.GDriveToken);
  put(j, "active_backend", v.ActiveBackend);
  Json keys = Json::object();
  for (const auto& [name, k] : v.APIKeys) keys[name] = k;
  j["api_keys"] = std::move(keys);
  put(j, "version", v.Version);
  put(j, "setup_complete", v.SetupComplete);
  put(j, "ignored_app_version", v.IgnoredAppVersion);
  put(j, "update_check_prompted", v.UpdateCheckPrompted);
  put(j, "auto_check_updates", v.AutoCheckUpdates);
  put(j, "last_update_check", v.LastUpdateCheck);
  put(j, "theme", v.Theme);
  put(j, "locale", v.Locale);
  put(j, "queue_concurrent_downloads", v.QueueConcurrentDownloads);
  put(j, "queue_concurrent_update_checks", v.QueueConcurrentUpdateChecks);
  put(j, "queue_concurrent_auto_links", v.QueueConcurrentAutoLinks);
  put(j, "queue_update_check_delay_ms", v.QueueUpdateCheckDelayMs);
  putOmitEmpty(j, "window_width", v.WindowWidth);
  putOmitEmpty(j, "window_height", v.WindowHeight);
  putOmitEmpty(j, "window_pos_x", v.WindowPosX);
  putOmitEmpty(j, "window_pos_y", v.WindowPosY);
  putOmitEmpty(j, "window_maximized", v.WindowMaximized);
  put(j, "catalog_cache_ttl", v.CatalogCacheTTL);
  put(j, "enable_notifications", v.EnableNotifications);
  put(j, "auto_backup", v.AutoBackup);
  put(j, "auto_backup_keep", v.AutoBackupKeep);
  putOmitEmpty(j, "history_max_entries", v.HistoryMaxEntries);
  putOmitEmpty(j, "history_max_bytes", v.HistoryMaxBytes);
  put(j, "followed_authors", v.FollowedAuthors);
  put(j, "author_links", v.AuthorLinks);
}

void from_json(const Json& j, Config& v) {
  get(j, "addon_path", v.AddonPath);
  get(j, "saved_variables_path", v.SavedVariablesPath);
  v.Contexts.clear();
  if (auto it = j.find("contexts"); it != j.end() && !it->is_null()) {
    for (const auto& [name, c] : it->items()) v.Contexts[name] = c.get<Context>();
  }
  get(j, "default_context", v.DefaultContext);
  get(j, "backup_path", v.BackupPath);
  get(j, "cloud_provider", v.CloudProvider);
  get(j, "cloud_backup_prefix", v.CloudBackupPrefix);
  get(j, "s3_config", v.S3Config);
  get(j, "gdrive_token", v.GDriveToken);
  get(j, "active_backend", v.ActiveBackend);
  v.APIKeys.clear();
  if (auto it = j.find("api_keys"); it != j.end() && !it->is_null()) {
    for (const auto& [name, k] : it->items()) v.APIKeys[name] = k.get<std::string>();
  }
  get(j, "version", v.Version);
  get(j, "setup_complete", v.SetupComplete);
  get(j, "ignored_app_version", v.IgnoredAppVersion);
  get(j, "update_check_prompted", v.UpdateCheckPrompted);
  get(j, "auto_check_updates", v.AutoCheckUpdates);
  get(j, "last_update_check", v.LastUpdateCheck);
  get(j, "theme", v.Theme);
  get(j, "locale", v.Locale);
  get(j, "queue_concurrent_downloads", v.QueueConcurrentDownloads);
  get(j, "queue_concurrent_update_checks", v.QueueConcurrentUpdateChecks);
  get(j, "queue_concurrent_auto_links", v.QueueConcurrentAutoLinks);
  get(j, "queue_update_check_delay_ms", v.QueueUpdateCheckDelayMs);
  get(j, "window_width", v.WindowWidth);
  get(j, "window_height", v.WindowHeight);
  get(j, "window_pos_x", v.WindowPosX);
  get(j, "window_pos_y", v.WindowPosY);
  get(j, "window_maximized", v.WindowMaximized);
  get(j, "catalog_cache_ttl", v.CatalogCacheTTL);
  get(j, "enable_notifications", v.EnableNotifications);
  get(j, "auto_backup", v.AutoBackup);
  get(j, "auto_backup_keep", v.AutoBackupKeep);
  get(j, "history_max_entries", v.HistoryMaxEntries);
  get(j, "history_max_bytes", v.HistoryMaxBytes);
  get(j, "followed_authors", v.FollowedAuthors);
  get(j, "author_links", v.AuthorLinks);
}

}  // namespace velkor::store
