// Linux has no drive letters; ESO runs there through Steam's Proton, whose
// per-game prefix holds a Windows-style Documents folder.
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/drives.h"

namespace velkor::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kEsoAppId = "306130";

// Reads the quoted tokens of a Valve KeyValues file and returns the values of
// every "path" key (the library folders; older files use numbered keys).
std::vector<stdfs::path> libraryFoldersFromVdf(const stdfs::path& vdf) {
  std::ifstream in(vdf, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' || text[i] == '}') {
      tokens.emplace_back(1, text[i]);
      continue;
    }
    if (text[i] != '"') continue;
    std::string tok;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      tok.push_back(text[i]);
    }
    tokens.push_back(std::move(tok));
  }
  std::vector<stdfs::path> out;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string& key = tokens[i];
    const std::string& val = tokens[i + 1];
    if (key == "{" || key == "}" || val == "{" || val == "}") continue;
    bool numbered = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
    if ((key == "path" || numbered) && !val.empty() && val.front() == '/') out.emplace_back(val);
  }
  return out;
}

}  // namespace

std::vector<std::string> availableDrives() { return {}; }

std::vector<stdfs::path> extraAddonFolderCandidates(const stdfs::path& home, const std::string& sub) {
  const stdfs::path roots[] = {
      home / ".local" / "share" / "Steam",
      home / ".steam" / "steam",
      home / ".steam" / "debian-installation",
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
      home / ".var" / "app" / "com.valvesoftware.Steam" / "data" / "Steam",
  };
  std::vector<stdfs::path> libraries;
  for (const auto& root : roots) {
    libraries.push_back(root);
    for (auto& lib : libraryFoldersFromVdf(root / "steamapps" / "libraryfolders.vdf")) libraries.push_back(lib);
  }
  // The same library is often reachable through several roots (~/.steam/steam
  // is usually a link to ~/.local/share/Steam); keep the first of each.
  std::set<stdfs::path> seen;
  std::vector<stdfs::path> out;
  for (const auto& lib : libraries) {
    std::error_code ec;
    stdfs::path key = stdfs::weakly_canonical(lib, ec);
    if (ec) key = lib;
    if (!seen.insert(key).second) continue;
    out.push_back(lib / "steamapps" / "compatdata" / kEsoAppId / "pfx" / "drive_c" / "users" / "steamuser" /
                  "Documents" / "Elder Scrolls Online" / sub / "AddOns");
  }
  return out;
}

}  // namespace velkor::platform
