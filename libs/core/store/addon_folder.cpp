/*
 * Decides whether a path can serve as the AddOns folder and creates it where that is allowed.
 * CreateAddonFolder repeats the check itself, so callers need not run CheckAddonFolder first.
 */
#include "store/addon_folder.h"

#include <filesystem>
#include <system_error>

#include "base/unicode.h"

namespace velkor::store {

namespace stdfs = std::filesystem;

namespace {

bool isGameDocumentsFolder(const stdfs::path& dir) {
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return false;
  if (stdfs::is_regular_file(dir / "AddOnSettings.txt", ec) || stdfs::is_directory(dir / "SavedVariables", ec)) {
    return true;
  }
  // A documents folder the game has not filled yet is known by its parent's name alone.
  return unicode::toLower(dir.parent_path().filename().string()) == "elder scrolls online";
}

}  // namespace

AddonFolderCheck CheckAddonFolder(const std::string& given) {
  AddonFolderCheck c;
  c.path = std::string(unicode::trimSpace(given));
  if (c.path.empty()) {
    c.problem = "no folder given";
    return c;
  }
  stdfs::path p(c.path);
  if (!p.is_absolute()) {
    c.problem = "the folder must be given as a full path: " + c.path;
    return c;
  }
  std::error_code ec;
  // status follows symbolic links, so a link to a folder counts as a folder.
  auto st = stdfs::status(p, ec);
  if (stdfs::is_directory(st)) {
    c.exists = true;
    return c;
  }
  if (stdfs::exists(st)) {
    c.problem = "not a folder: " + c.path;
    return c;
  }
  c.problem = "folder does not exist: " + c.path;
  stdfs::path trimmed = p;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();  // "AddOns/"
  // The name is compared first, so the parent is looked at on disk only for a folder called
  // "addons" in any case.
  c.canCreate = unicode::toLower(trimmed.filename().string()) == "addons" && isGameDocumentsFolder(trimmed.parent_path());
  return c;
}

Result<void> CreateAddonFolder(const std::string& path) {
  AddonFolderCheck c = CheckAddonFolder(path);
  // An existing folder is a success, so repeated calls do no harm.
  if (c.exists) return {};
  if (!c.canCreate) return fail(c.problem, ErrorKind::InvalidArgument);
  std::error_code ec;
  // Makes one level; the check has already found the parent.
  stdfs::create_directory(c.path, ec);
  if (ec) return fail(systemError("failed to create " + c.path, ec));
  return {};
}

}  // namespace velkor::store
