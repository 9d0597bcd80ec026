// The settings records kept in "config.json": the whole configuration, the
// game contexts and the S3 backup settings. In memory the records always hold
// plain values; protecting secrets in the file is the store's job.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::store {

struct Context {
  std::string Name;
  std::string AddonPath;
  std::string SavedVariablesPath;
  bool operator==(const Context&) const = default;
};

// A context name is a plain name: not empty, no "/" or "\\" (nor ":", which
// names a drive on Windows), not "." or "..", no NUL. Names become path
// elements (the backup folder of a context), so the check runs where a
// context is added and again where its name is used as a path element;
// InvalidArgument otherwise.
Result<void> ValidateContextName(std::string_view name);

struct S3Config {
  std::string Endpoint;
  std::string Region;
  std::string Bucket;
  std::string AccessKey;
  std::string SecretKey;
  bool operator==(const S3Config&) const = default;
};

struct Config {
  std::string AddonPath;
  std::string SavedVariablesPath;
  std::map<std::string, Context> Contexts;
  std::string DefaultContext;
  std::string BackupPath;
  std::string CloudProvider;
  std::string CloudBackupPrefix;
  store::S3Config S3Config;
  std::string GDriveToken;
  std::string ActiveBackend;
  std::map<std::string, std::string> APIKeys;
  std::string Version;
  bool SetupComplete = false;
  std::string IgnoredAppVersion;
  bool UpdateCheckPrompted = false;
  bool AutoCheckUpdates = false;
  std::string LastUpdateCheck;
  std::string Theme;
  std::string Locale;
  int64_t QueueConcurrentDownloads = 0;
  int64_t QueueConcurrentUpdateChecks = 0;
  int64_t QueueConcurrentAutoLinks = 0;
  int64_t QueueUpdateCheckDelayMs = 0;
  int64_t WindowWidth = 0;
  int64_t WindowHeight = 0;
  int64_t WindowPosX = 0;
  int64_t WindowPosY = 0;
  bool WindowMaximized = false;
  int64_t CatalogCacheTTL = 0;
  bool EnableNotifications = false;
  // Automatic SavedVariables backups: "off" (also when empty), "startup",
  // "daily" or "before_changes"; and how many of them are kept.
  std::string AutoBackup;
  int64_t AutoBackupKeep = 0;
  // Change history retention per context: entries kept, bytes kept.
  int64_t HistoryMaxEntries = 0;
  int64_t HistoryMaxBytes = 0;
  std::optional<std::vector<domain::FollowedAuthor>> FollowedAuthors;
  std::optional<std::vector<domain::AuthorLink>> AuthorLinks;
  bool operator==(const Config&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Context& v);
void from_json(const nlohmann::ordered_json& j, Context& v);
void to_json(nlohmann::ordered_json& j, const S3Config& v);
void from_json(const nlohmann::ordered_json& j, S3Config& v);
void to_json(nlohmann::ordered_json& j, const Config& v);
void from_json(const nlohmann::ordered_json& j, Config& v);

}  // namespace velkor::store
