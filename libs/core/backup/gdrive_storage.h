// Backups in a folder of the user's Google Drive over the Drive v3 REST API:
// the folder chain is looked up (and created when missing) when the storage
// is made; archives are listed page by page, found by name, uploaded as
// multipart uploads, downloaded and deleted.
#pragma once

#include <memory>
#include <string>

#include "backup/oauth.h"
#include "backup/storage.h"
#include "base/context.h"
#include "store/local_storer.h"

namespace velkor::backup {

struct DriveFile {
  std::string id;
  std::string name;
  int64_t size = 0;
  std::string createdTime;
  std::string mimeType;
};

inline constexpr std::string_view kDriveFolderMime = "application/vnd.google-apps.folder";

// A Drive query value between single quotes, with ' and \ escaped by a \.
std::string driveQuoted(std::string_view value);

class GDriveStorage : public Storage {
 public:
  GDriveStorage(std::shared_ptr<AuthorizedClient> srv, std::string folderID)
      : srv_(std::move(srv)), folderID_(std::move(folderID)) {}
  Result<void> Delete(const std::string& name) override;
  std::string GetPath(const std::string& name) const override;
  StorageLocation GetStorageLocation() const override;
  Result<std::vector<BackupMeta>> List() override;
  Result<std::unique_ptr<std::istream>> Read(const std::string& name) override;
  Result<void> Write(const std::string& name, std::string_view data) override;

  const std::string& folderID() const { return folderID_; }

 private:
  Result<std::vector<DriveFile>> listAll(const std::string& query);
  Result<std::string> findByName(const std::string& name);
  std::shared_ptr<AuthorizedClient> srv_;
  std::string folderID_;  // the folder's Drive id, or "root"
};

// Errors: those of GetGDriveClient, "failed to search for backup folder: %w",
// "failed to create backup folder: %w".
Result<std::unique_ptr<GDriveStorage>> NewGDriveStorage(const Context& ctx, store::LocalStorer& store,
                                                        const std::string& folderPath);
Result<std::unique_ptr<GDriveStorage>> NewGDriveStorage(const Context& ctx, store::LocalStorer& store,
                                                        const std::string& folderPath,
                                                        const GoogleSettings& settings);

}  // namespace velkor::backup
