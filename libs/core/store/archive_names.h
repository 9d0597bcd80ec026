// The one reading of an archive entry's name. Every use of a name (the safety
// checks, the top-level folders that get a metadata file, the place a file is
// extracted to, a restore's target) goes through normalizeEntryName, so an
// archive cannot mean one path to the checks and another to the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::store {

struct EntryPath {
  // The path elements below the target folder: never empty texts, "." or "..".
  std::vector<std::string> parts;
  // The name ended in a separator (a folder entry).
  bool isDir = false;

  // The elements joined with "/".
  std::string rel() const;
  // Nothing but the target folder itself (names such as "./" or "A/..").
  bool isRoot() const { return parts.empty(); }
};

// The entry's path relative to the target folder: "/" and "\" both separate,
// empty and "." elements are dropped and ".." removes the element before it.
// Nothing when the name is empty, absolute, starts with a drive letter
// ("C:", also once resolved: "X/../C:/y"), holds a NUL byte or an element
// Windows cannot store (isPortableName), climbs above the target folder, or is a file
// entry that names the target folder itself.
std::optional<EntryPath> normalizeEntryName(std::string_view name);

// False for a path element Windows would not store under that name: its
// device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension),
// a name ending in a dot or a space, or one holding ':' (a data stream).
bool isPortableName(std::string_view part);

// Why Windows cannot hold a name a user typed for a file or folder (a context,
// a backup), as a clause for an error text; empty when it can. Besides what
// isPortableName refuses (".", ".." are refused too), the characters
// Windows forbids in names: < > : " | ? * and the control characters.
std::string windowsNameProblem(std::string_view name);

// The first element of every path that has one, without duplicates, in the
// order of first appearance (a file at the top of the archive gives its own
// name).
std::vector<std::string> topLevelNames(const std::vector<EntryPath>& paths);

}  // namespace velkor::store
