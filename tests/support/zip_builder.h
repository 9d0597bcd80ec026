// Builds zip archives in memory for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velkor::testing {

// Entries are (name, content); a name ending in "/" is a folder entry.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace velkor::testing
