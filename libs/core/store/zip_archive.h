// Reading zip archives for extraction, shared by addon installation and
// backup restores: the entries with their normalised names, types, permission
// bits and declared sizes; the size checks made before anything is written;
// and copying an entry's data while counting what it really holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/archive_names.h"

struct zip;

namespace velkor::store {

// What one archive may unpack to. Addon archives and SavedVariables backups
// are a few hundred megabytes at the very most; anything far beyond is a
// damaged or hostile archive.
struct ArchiveLimits {
  uint64_t maxEntries = 200000;
  uint64_t maxUnpackedBytes = 2ULL << 30;  // all file entries together
};

// The limits in force (tests lower them).
ArchiveLimits archiveLimits();
void setArchiveLimitsForTesting(std::optional<ArchiveLimits> limits);
// Replaces the free-space query of the target file system (empty: the real one).
void setFreeSpaceForTesting(std::function<std::optional<uint64_t>(const std::filesystem::path&)> query);

struct ArchiveEntry {
  uint64_t index = 0;
  std::string name;                // as stored, for messages
  std::optional<EntryPath> path;   // nothing: an illegal name
  bool isDir = false;
  bool isLink = false;
  std::optional<uint32_t> unixMode;  // permission bits when the archive was made on Unix
  bool readOnly = false;             // the MS-DOS read-only attribute
  uint64_t size = 0;                 // declared uncompressed size
};

// How entry names are read: libzip's guess (UTF-8 or the old DOS code page),
// or, for names made on Unix that are not UTF-8, the stored bytes (as unzip
// keeps them) unless a Unicode path field says otherwise.
enum class NameReading { Guess, UnixBytes };

class ZipArchive {
 public:
  ~ZipArchive();
  ZipArchive(ZipArchive&& o) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the bytes (which must outlive the object) or a file.
  static Result<ZipArchive> fromBytes(std::string_view bytes);
  static Result<ZipArchive> fromFile(const std::filesystem::path& file, bool checkConsistency);

  Result<std::vector<ArchiveEntry>> entries(NameReading reading) const;

  // Writes the entry's data to `fd`. Stops with an error as soon as the data
  // runs past the declared size (or is damaged); `shown` names the entry's
  // place in the user's folder in messages.
  Result<void> copyTo(const ArchiveEntry& e, int fd, const std::string& shown) const;

 private:
  explicit ZipArchive(struct zip* z) : z_(z) {}
  struct zip* z_;
};

// Refuses, before anything is written, an archive with more entries or more
// declared bytes than the limits allow, or more than the free space of the
// file system that holds `where`. `shownFolder` is the user's folder the
// archive is for, named in the message.
Result<void> checkArchiveSize(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& where,
                              const std::filesystem::path& shownFolder);

// "1.5 GB", "12.0 MB", "300 bytes".
std::string formatBytes(uint64_t n);

}  // namespace velkor::store
