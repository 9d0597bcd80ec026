#include "history/snapshot.h"

#include <system_error>

#include "base/fs.h"
#include "base/owned_temp.h"
#include "logger/logger.h"
#include "platform/dirwalk.h"
#include "platform/linktree.h"
#include "platform/rename.h"
#include "store/store.h"

namespace velkor::history {

namespace stdfs = std::filesystem;

namespace {

// The staging prefix of installations: an undo's staging folder left by a
// killed process is cleaned up (and an addon folder moved aside put back)
// like an installation's.
constexpr std::string_view kAddonStaging = ".velkor-install-";

bool plainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool lexists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}

// `from` (a file, link or folder) copied to `to`; files as hard links when
// `link` is set and the file system allows it.
Result<void> copyTree(const stdfs::path& from, const stdfs::path& to, bool link) {
  std::error_code ec;
  const auto st = stdfs::symlink_status(from, ec);
  if (ec) return fail(systemError("stat " + from.string(), ec));
  if (stdfs::is_symlink(st)) {
    stdfs::copy_symlink(from, to, ec);
    if (ec) return fail(systemError("copy " + from.string(), ec));
    return {};
  }
  if (stdfs::is_directory(st)) {
    if (!stdfs::create_directory(to, ec) && ec) return fail(systemError("mkdir " + to.string(), ec));
    std::vector<stdfs::path> children;
    for (auto it = stdfs::directory_iterator(from, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      children.push_back(it->path());
    }
    if (ec) return fail(systemError("read " + from.string(), ec));
    for (const auto& c : children) {
      if (auto r = copyTree(c, to / c.filename(), link); !r) return r;
    }
    stdfs::permissions(to, st.permissions() | stdfs::perms::owner_all, ec);
    return {};
  }
  if (!stdfs::is_regular_file(st)) return {};  // sockets, FIFOs: nothing an addon holds
  if (link) {
    stdfs::create_hard_link(from, to, ec);
    if (!ec) return {};
  }
  stdfs::copy_file(from, to, ec);
  if (ec) return fail(systemError("copy " + from.string(), ec));
  return {};
}

Result<void> renamePath(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
  if (ec) return fail(systemError("rename " + from.string() + " to " + to.string(), ec));
  return {};
}

// Puts the prepared `fresh` in the place of `target`; an existing target
// ends inside `aside` (a folder of the staging folder).
Result<void> switchInto(const stdfs::path& fresh, const stdfs::path& target, const stdfs::path& aside) {
  if (!lexists(target)) {
    auto moved = platform::renameSpecial(fresh, target, platform::RenameMode::NoReplace);
    if (!moved) return std::unexpected(moved.error());
    return *moved ? Result<void>{} : renamePath(fresh, target);
  }
  auto swapped = platform::renameSpecial(fresh, target, platform::RenameMode::Exchange);
  if (!swapped) return std::unexpected(swapped.error());
  if (*swapped) return {};
  std::error_code ec;
  stdfs::create_directories(aside.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + aside.parent_path().string(), ec));
  if (auto r = renamePath(target, aside); !r) return r;
  if (auto r = renamePath(fresh, target); !r) {
    std::error_code back;
    stdfs::rename(aside, target, back);
    if (back) logger::Errorf("Could not move {} back from {}", target.string(), aside.string());
    return r;
  }
  return {};
}

stdfs::path stagingParent(const stdfs::path& addons) {
  stdfs::path parent = addons.parent_path();
  return !parent.empty() && platform::sameFileSystem(parent, addons) ? parent : addons;
}

Result<void> putBackAddonFolder(const Place& p, const Restore& r, const stdfs::path& target) {
  if (!r.present && !lexists(target)) return {};
  std::error_code ec;
  stdfs::create_directories(p.addons, ec);
  if (ec) return fail(systemError("mkdir " + p.addons.string(), ec));
  store::RecoverInstallLeftovers(p.addons);
  auto staging = fs::OwnedTempDir::create(stagingParent(p.addons), kAddonStaging);
  if (!staging) staging = fs::OwnedTempDir::create(p.addons, kAddonStaging);
  if (!staging) return std::unexpected(staging.error());
  if (!r.present) {
    // Gone in one rename; "gone" is never put back by the clean-up.
    const stdfs::path gone = staging->path() / "gone";
    stdfs::create_directory(gone, ec);
    if (ec) return fail(systemError("mkdir " + gone.string(), ec));
    return renamePath(target, gone / target.filename());
  }
  const stdfs::path fresh = staging->path() / "new";
  stdfs::create_directory(fresh, ec);
  if (ec) return fail(systemError("mkdir " + fresh.string(), ec));
  std::error_code dirEc;
  if (stdfs::is_directory(stdfs::symlink_status(r.from, dirEc))) {
    if (auto c = platform::linkTree(r.from, fresh / target.filename()); !c) return std::unexpected(c.error());
  } else if (auto c = copyTree(r.from, fresh / target.filename(), true); !c) {
    return c;
  }
  return switchInto(fresh / target.filename(), target, staging->path() / "old" / target.filename());
}

Result<void> putBackSavedVarsFolder(const Restore& r, const stdfs::path& target) {
  if (!r.present && !lexists(target)) return {};
  const stdfs::path parent = target.parent_path();
  const std::string restorePrefix = "." + target.filename().string() + ".restore-";
  std::error_code ec;
  stdfs::create_directories(parent, ec);
  if (ec) return fail(systemError("mkdir " + parent.string(), ec));
  auto staging = fs::OwnedTempDir::create(parent, restorePrefix);
  if (!staging) return std::unexpected(staging.error());
  if (!r.present) return renamePath(target, staging->path() / "gone");
  // The game writes SavedVariables files in place: a copy, never links to the snapshot.
  const stdfs::path fresh = staging->path() / "new";
  if (auto c = copyTree(r.from, fresh, false); !c) return c;
  return switchInto(fresh, target, staging->path() / "old");
}

Result<void> putBackFile(const Restore& r, stdfs::path target) {
  std::error_code ec;
  if (stdfs::is_symlink(target, ec)) {
    auto real = stdfs::canonical(target, ec);
    if (!ec) target = real;  // the link stays, its file is put back
  }
  if (!r.present) {
    stdfs::remove(target, ec);
    if (ec) return fail(systemError("remove " + target.string(), ec));
    return {};
  }
  auto bytes = fs::readFile(r.from, fs::kMaxDefaultRead);
  if (!bytes) return std::unexpected(bytes.error());
  stdfs::create_directories(target.parent_path(), ec);
  if (ec) return fail(systemError("mkdir " + target.parent_path().string(), ec));
  return fs::writeFileAtomic(target, *bytes);
}

}  // namespace

Result<stdfs::path> targetPath(const Place& p, const Target& t) {
  auto bad = [&] { return fail(errorf(ErrorKind::InvalidArgument, "invalid history target: {}", Describe(t))); };
  switch (t.Kind) {
    case TargetKind::AddonFolder:
      if (!plainName(t.Name)) return bad();
      return p.addons / t.Name;
    case TargetKind::MetadataFile:
      if (!plainName(t.Name)) return bad();
      return p.addons / t.Name / store::kMetadataFileName;
    case TargetKind::SettingsFile: return p.settings;
    case TargetKind::SavedVarsFile:
      if (!plainName(t.Name)) return bad();
      return p.savedVars / t.Name;
    case TargetKind::SavedVarsFolder: {
      // A linked SavedVariables folder: its target is changed, the link stays.
      std::error_code ec;
      if (stdfs::is_symlink(p.savedVars, ec)) {
        auto real = stdfs::canonical(p.savedVars, ec);
        if (!ec) return real;
      }
      return p.savedVars;
    }
  }
  return bad();
}

Result<std::optional<uint64_t>> takeSnapshot(const stdfs::path& path, const stdfs::path& dest, TargetKind kind) {
  if (!lexists(path)) return std::nullopt;
  std::error_code ec;
  const bool realDir = stdfs::is_directory(stdfs::symlink_status(path, ec));
  switch (kind) {
    case TargetKind::AddonFolder:
    case TargetKind::SavedVarsFolder:
    case TargetKind::SavedVarsFile: {
      // The change replaces or deletes these files rather than writing into
      // them, so links keep the old bytes without a second copy.
      if (realDir) {
        auto bytes = platform::linkTree(path, dest);
        if (!bytes) return std::unexpected(bytes.error());
        return *bytes;
      }
      if (auto r = copyTree(path, dest, true); !r) return std::unexpected(r.error());
      return stdfs::is_regular_file(stdfs::symlink_status(path, ec)) ? stdfs::file_size(path, ec) : 0;
    }
    case TargetKind::MetadataFile:
    case TargetKind::SettingsFile:
      // Small files that may stay in place (a change with nothing to do)
      // and be written into later: their bytes are copied.
      if (realDir) return fail("not a file: " + path.string(), ErrorKind::InvalidArgument);
      if (auto r = copyTree(path, dest, false); !r) return std::unexpected(r.error());
      return stdfs::is_regular_file(stdfs::symlink_status(path, ec)) ? stdfs::file_size(path, ec) : 0;
  }
  return std::nullopt;
}

Result<void> putBack(const Place& p, const Restore& r) {
  auto target = targetPath(p, r.target);
  if (!target) return std::unexpected(target.error());
  switch (r.target.Kind) {
    case TargetKind::AddonFolder: return putBackAddonFolder(p, r, *target);
    case TargetKind::SavedVarsFolder: return putBackSavedVarsFolder(r, *target);
    case TargetKind::MetadataFile:
    case TargetKind::SettingsFile:
    case TargetKind::SavedVarsFile: return putBackFile(r, *target);
  }
  return {};
}

}  // namespace velkor::history
