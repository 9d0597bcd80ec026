// Taking snapshots of a change's targets and putting them back (internal to
// the history package).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "history/history.h"

namespace velkor::history {

// The folders of the active context, read from the configuration.
struct Place {
  std::string context;
  std::filesystem::path addons;
  std::filesystem::path settings;
  std::filesystem::path savedVars;
  int64_t maxEntries = kDefaultMaxEntries;
  int64_t maxBytes = kDefaultMaxBytes;
};

// One target put back to its recorded state: `present` with the snapshot at
// `from`, or absent.
struct Restore {
  Target target;
  bool present = false;
  std::filesystem::path from;
};

// The place of a target; an error for a name that is not one plain path element.
Result<std::filesystem::path> targetPath(const Place& p, const Target& t);

// Copies what is at `path` to `dest` (a folder as a tree of hard links, a
// copy where linking is impossible; a single file as a copy). Returns the
// bytes the snapshot holds, or none when nothing is at `path`.
Result<std::optional<uint64_t>> takeSnapshot(const std::filesystem::path& path, const std::filesystem::path& dest, TargetKind kind);

// Puts one target back. A folder switches in one step (rename exchange, or
// two renames where the file system has no exchange), so it is always
// either as it was or completely put back.
Result<void> putBack(const Place& p, const Restore& r);

}  // namespace velkor::history
