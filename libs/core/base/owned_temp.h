// Temporary files and folders that say who owns them, so that the next
// operation on the same folder can tell what a dead process left behind from
// what a running one is still writing.
//
// Every such name is "<prefix><pid>-<random><suffix>": the owner's process ID
// follows the prefix. While the owner works it also holds an exclusive flock
// on the file or folder. An entry counts as abandoned when nobody holds its
// lock and its owner process is gone (or, for a process ID that is alive but
// holds no lock, when the entry was last changed (or renamed) over a minute
// ago: the ID was reused).
// Names of the earlier form without a process ID count as abandoned once they
// are ten minutes old and unlocked.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::fs {

namespace stdfs = std::filesystem;

// A file created for this process, open for reading and writing and locked.
// Closed and deleted when the object goes, unless released.
class OwnedTempFile {
 public:
  OwnedTempFile() = default;
  ~OwnedTempFile();
  OwnedTempFile(OwnedTempFile&& o) noexcept;
  OwnedTempFile& operator=(OwnedTempFile&& o) noexcept;
  OwnedTempFile(const OwnedTempFile&) = delete;
  OwnedTempFile& operator=(const OwnedTempFile&) = delete;

  // A new file "<prefix><pid>-XXXXXX<suffix>" in `dir` (which must exist),
  // with permission bits 0600.
  static Result<OwnedTempFile> create(const stdfs::path& dir, std::string_view prefix, std::string_view suffix = {});

  int fd() const { return fd_; }
  const stdfs::path& path() const { return path_; }
  // Writes all of `data` at the current position.
  Result<void> write(std::string_view data);
  // Closes the descriptor (the lock goes with it) and keeps the file.
  Result<void> close();
  // Forgets the file: it is neither closed nor deleted by the destructor.
  void release();

 private:
  int fd_ = -1;
  stdfs::path path_;
};

// A folder created for this process and locked; removed with everything in
// it when the object goes, unless released.
class OwnedTempDir {
 public:
  OwnedTempDir() = default;
  ~OwnedTempDir();
  OwnedTempDir(OwnedTempDir&& o) noexcept;
  OwnedTempDir& operator=(OwnedTempDir&& o) noexcept;
  OwnedTempDir(const OwnedTempDir&) = delete;
  OwnedTempDir& operator=(const OwnedTempDir&) = delete;

  // A new folder "<prefix><pid>-XXXXXX" in `parent`, permission bits 0700.
  static Result<OwnedTempDir> create(const stdfs::path& parent, std::string_view prefix);

  const stdfs::path& path() const { return path_; }
  // Locks what is at the path now (after another folder was renamed onto it).
  void relock();
  // Keeps the folder (it was renamed into place); the lock is dropped.
  void release();

 private:
  int fd_ = -1;
  stdfs::path path_;
};

// The template "<prefix><pid>-XXXXXX" for mkstemp/mkdtemp.
std::string ownedTemplate(std::string_view prefix);

// Whether `path`, whose file name begins with `prefix`, is a leftover of a
// process that is gone (see the header comment). False for entries that
// cannot be examined.
bool isAbandoned(const stdfs::path& path, std::string_view prefix);

// The entries of `dir` whose names begin with one of `prefixes` and that are
// abandoned; nothing when the folder cannot be read.
std::vector<stdfs::path> abandonedEntries(const stdfs::path& dir, const std::vector<std::string>& prefixes);

// Removes a file or a whole tree, making read-only folders writable first.
// A missing path is no error.
Result<void> removeTree(const stdfs::path& path);

}  // namespace velkor::fs
