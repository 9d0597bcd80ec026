// Builds zip archives in memory for tests, including hostile ones (escaping
// names, symbolic links, unusual modes), and snapshots folder trees for
// "nothing changed" comparisons.
#pragma once

#include "support/host.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velkor::testing {

struct ZipEntry {
  std::string name;
  std::string data;       // ignored for folders (names ending in "/")
  uint32_t unixMode = 0;  // full st_mode (type and permission bits); 0 = leave libzip's default
  bool store = false;     // no compression
};

std::string buildZip(const std::vector<ZipEntry>& entries);
// Entries as (name, content); a name ending in "/" is a folder entry.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

// Rewrites the uncompressed size that the local and the central header of
// the entry `name` declare (as hostile archives lie about it).
std::string withDeclaredSize(std::string zip, const std::string& name, uint32_t size);

// The ID of a process that has ended (a child that exited and was reaped).


// Every file and folder below `root` with the content of each file, sorted.
std::vector<std::string> snapshotTree(const std::filesystem::path& root);

}  // namespace velkor::testing
