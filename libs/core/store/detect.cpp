// Finding the game's AddOns folders.
#include <cstdlib>
#include <system_error>

#include "platform/drives.h"
#include "platform/paths.h"
#include "store/store.h"

namespace velkor::store {

namespace stdfs = std::filesystem;

namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The error_code overload reports an unreadable path or absent drive as false where the other one
// would throw, so probing can go on to the next candidate.
bool isDirectory(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

// The order is the priority, since DetectContexts stops at the first folder that exists: home, its
// OneDrive, each given drive, then the platform's extras. Duplicates only cost another probe.
std::vector<stdfs::path> candidates(const stdfs::path& home, const std::vector<std::string>& drives,
                                    const std::string& sub) {
  const stdfs::path suffix = stdfs::path("Documents") / "Elder Scrolls Online" / sub / "AddOns";
  std::vector<stdfs::path> out = {home / suffix, home / "OneDrive" / suffix};
  const std::string h = home.string();
  for (const auto& drive : drives) {
    std::string root = drive;
    // "D:" alone would mean the current folder of that drive on Windows; the separator makes it
    // the root.
    if (root.empty() || (root.back() != '\\' && root.back() != '/')) root += '\\';
    const stdfs::path r(root);
    // Tries the home path on the other drive: for "C:\Users\me", substr(2) drops "C:" and leaves
    // "\Users\me" to go behind the drive's root.
    if (h.size() >= 2 && h[1] == ':') {
      stdfs::path a(root + h.substr(2));
      out.push_back(a / suffix);
      out.push_back(a / "OneDrive" / suffix);
    }
    for (const char* var : {"USERNAME", "USER"}) {
      std::string user = envOrEmpty(var);
      if (user.empty()) continue;
      out.push_back(r / "Users" / user / suffix);
      out.push_back(r / "Users" / user / "OneDrive" / suffix);
    }
    out.push_back(r / suffix);
  }
  // Where the game runs under a compatibility layer (Steam's Proton on Linux)
  // its Documents folder sits inside the game's prefix.
  for (auto& extra : platform::extraAddonFolderCandidates(home, sub)) out.push_back(std::move(extra));
  return out;
}

}  // namespace

// Returns nullopt only when the home folder is unknown; an empty map means it was known but no
// candidate exists.
std::optional<std::map<std::string, std::string>> DetectContexts(const std::vector<std::string>& drives) {
  auto home = platform::homeDir();
  if (!home) return std::nullopt;
  std::map<std::string, std::string> found;
  for (const auto& [name, sub] : {std::pair{"Live", "live"}, std::pair{"PTS", "pts"}}) {
    for (const auto& c : candidates(*home, drives, sub)) {
      if (isDirectory(c)) {
        found[name] = c.string();
        break;
      }
    }
  }
  return found;
}

// Searches without extra drives. An unknown home and a missing Live folder give the same NotFound
// error, and finding only PTS does not count.
Result<std::string> DetectESOAddonPath() {
  auto contexts = DetectContexts({});
  if (contexts) {
    if (auto it = contexts->find("Live"); it != contexts->end()) return it->second;
  }
  return fail("could not auto-detect ESO addon directory. Please configure manually", ErrorKind::NotFound);
}

std::vector<std::string> GetAvailableDrives() { return platform::availableDrives(); }

}  // namespace velkor::store
