// Reading the entries of a backup archive the way a restore sees them: the
// decoded name, the path inside the SavedVariables folder it would land on
// (none for a name that would leave the folder), and its kind, mode, size and
// CRC-32. Shared by the restore and the restore preview so both judge every
// entry alike.
#pragma once

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::backup {

struct ZipEntry {
  zip_uint64_t index = 0;
  std::string name;                          // as decoded from the archive
  std::optional<std::filesystem::path> rel;  // none: outside the folder (or the folder itself)
  bool isDir = false;
  bool isLink = false;
  mode_t mode = 0;  // Unix mode bits when the archive was made on Unix, else 0
  int64_t size = 0;
  uint32_t crc = 0;
};

// The entry's path inside the folder with "." and ".." resolved, or nothing
// when it would end outside the folder or at the folder itself, or is
// absolute (store::normalizeEntryName, as restores read names). Back-slashes
// separate too, as in archives made on Windows.
std::optional<std::filesystem::path> safeRelative(std::string_view name);

Error zipError(zip_t* za);

// Opens an archive for reading with its consistency checked. Error:
// "failed to open zip reader: %w".
Result<zip_t*> openZipReader(const std::filesystem::path& path);

Result<ZipEntry> readZipEntry(zip_t* za, zip_uint64_t index);

}  // namespace velkor::backup
