// The program inside a published tarball (".tar.gz"): the Linux release is the
// two programs in one folder of a gzip-compressed tar archive, and the
// self-update takes the desktop program out of it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::updater {

// Whether a release file is a gzip-compressed tar archive, by its name.
bool IsTarball(std::string_view filename);

// The regular file whose path ends in `name` (the whole last part of the path)
// in the gzip-compressed tar archive `archive`; at most `limit` bytes are
// unpacked. Errors: "update archive is damaged: %s"; "update archive holds no
// %s program".
Result<std::string> FileFromTarball(std::string_view archive, std::string_view name,
                                    size_t limit = size_t{1} << 30);

}  // namespace velkor::updater
