// Renames that the plain rename cannot express: swapping two paths in one
// step, and moving without replacing what is already there.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace velkor::platform {

enum class RenameMode {
  Exchange,   // both paths must exist; afterwards each holds the other's former entry
  NoReplace,  // fails with AlreadyExists when `to` exists
};

// True when done; false when the file system cannot rename this way (the
// caller then falls back to plain renames). Other failures are errors.
Result<bool> renameSpecial(const std::filesystem::path& from, const std::filesystem::path& to, RenameMode mode);

// Makes renameSpecial answer "cannot" for exchanges, as a file system without
// them would (for tests of the two-rename fallback).
void disableExchangeForTesting(bool disabled);

}  // namespace velkor::platform
