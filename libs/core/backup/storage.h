// Where backup archives are kept: the Storage interface shared by the local
// folder, S3 and Google Drive backends, the BackupMeta record they list, and
// the one check every entry point applies to backup file names.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velkor::backup {

// One stored archive as listed.
struct BackupMeta {
  std::string Filename;  // name within the storage location, no folder part
  int64_t Size = 0;
  SystemClock::time_point CreatedAt{};
  bool operator==(const BackupMeta&) const = default;
};
// {"filename","size","created_at","automatic"}; created_at is RFC 3339 with
// fractional seconds; automatic tells an automatic backup by its name (read
// back it is ignored: the name decides).
void to_json(nlohmann::ordered_json& j, const BackupMeta& v);
void from_json(const nlohmann::ordered_json& j, BackupMeta& v);

// Backup file names reach the backends from the user interface and the
// command line. A name must be one plain path element: not empty, no "/" or
// "\", no NUL byte, and not "." or "..". Every entry point (manager, backends,
// command line, desktop bridge) checks names with this before touching a file.
// Error (kind InvalidArgument): invalid backup file name: "<name>".
Result<void> ValidateBackupName(std::string_view name);
// A name for a new archive: also one Windows can hold (no device name such as
// CON or COM1, no final dot or space, none of < > : " | ? * or control
// characters), on every system, so backups move between systems and the
// cloud backends. Existing archives keep being read under any plain name.
// Error: invalid backup file name: "<name>": <why>.
Result<void> ValidateNewBackupName(std::string_view name);

// Where the archives are, for showing to the user.
struct StorageLocation {
  std::string location;  // a folder path (kind "local") or a web link (kind "url")
  std::string kind;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Removes one archive.
  virtual Result<void> Delete(const std::string& name) = 0;
  // The archive's local file path, or empty when the backend keeps no local files.
  virtual std::string GetPath(const std::string& name) const = 0;
  virtual StorageLocation GetStorageLocation() const = 0;
  // The archives, unsorted.
  virtual Result<std::vector<BackupMeta>> List() = 0;
  // The archive's bytes; the stream is closed when the caller drops it.
  virtual Result<std::unique_ptr<std::istream>> Read(const std::string& name) = 0;
  // Stores an archive under the name (local and S3 replace one of the same
  // name; Drive adds another file).
  virtual Result<void> Write(const std::string& name, std::string_view data) = 0;
};

// Archives as files in one folder.
class LocalStorage : public Storage {
 public:
  explicit LocalStorage(std::filesystem::path baseDir) : baseDir_(std::move(baseDir)) {}
  Result<void> Delete(const std::string& name) override;
  std::string GetPath(const std::string& name) const override;
  StorageLocation GetStorageLocation() const override;
  Result<std::vector<BackupMeta>> List() override;
  Result<std::unique_ptr<std::istream>> Read(const std::string& name) override;
  // Writes through a temporary file in the folder that is renamed over the
  // name, so a failed write never leaves a truncated archive under the name.
  Result<void> Write(const std::string& name, std::string_view data) override;
  const std::filesystem::path& baseDir() const { return baseDir_; }

 private:
  std::filesystem::path baseDir_;
};

// Creates the folder with its parents. Error: "failed to create backup directory: %w".
Result<std::unique_ptr<LocalStorage>> NewLocalStorage(const std::filesystem::path& dir);


}  // namespace velkor::backup
