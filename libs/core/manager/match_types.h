// Records of the matching of unmanaged folders and of the missing-dependency
// search, exchanged with the user interface.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "provider/esoui/models.h"

namespace velkor::manager {

struct MatchScore {
  esoui::APIAddon Addon;
  double Ratio = 0;
};

// One analysed unmanaged folder (camelCase JSON keys).
struct UnmanagedMatchTask {
  std::string FolderName;
  std::string Title;
  std::string Author;
  std::string Version;
  std::string Description;
  std::optional<std::vector<MatchScore>> Matches;  // null when there is no candidate
  bool IsMissingDependency = false;                // left out of JSON when false
};

struct DependencyResolution {
  std::optional<std::vector<esoui::APIAddon>> Results;  // null when there is none
  std::string BestMatchID;
};

void to_json(nlohmann::ordered_json& j, const MatchScore& v);
void to_json(nlohmann::ordered_json& j, const UnmanagedMatchTask& v);
void to_json(nlohmann::ordered_json& j, const DependencyResolution& v);
// Records coming back from the user interface (for example a wizard list to export).
void from_json(const nlohmann::ordered_json& j, MatchScore& v);
void from_json(const nlohmann::ordered_json& j, UnmanagedMatchTask& v);

}  // namespace velkor::manager
