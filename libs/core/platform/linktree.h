// A second name for every file of a folder tree, for snapshots that must not
// cost a copy of unchanged bytes.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace velkor::platform {

// Recreates the tree at `from` (a folder) at `to` (which must not exist):
// folders anew with the same permission bits, files as hard links (a copy
// where the file system cannot link, e.g. across file systems), symbolic
// links as links. Returns the bytes of the files. Sockets and FIFOs are left out.
Result<uint64_t> linkTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velkor::platform
