// The restore preview compared with what a restore really does, on archives
// built here (same-size edits, entries a restore skips, a missing folder) and
// on a real SavedVariables folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "backup/archive.h"
#include "backup/preview.h"
#include "base/fs.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace velkor::backup {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// The archive has one fixed name, so a second call with the same folder replaces the first. It
// lies beside the compared SavedVariables folder, never inside it, or it would show up there as a
// local file itself.
stdfs::path writeArchive(const TempDir& dir, const std::string& bytes) {
  stdfs::path p = dir / "b.zip";
  writeFile(p, bytes);
  return p;
}

TEST(RestorePreview, SortsEveryFileIntoAddedChangedRemovedOrUnchanged) {
  TempDir dir;
  const stdfs::path sv = dir / "SavedVariables";
  writeFile(sv / "Same.lua", "A = 1\n");
  writeFile(sv / "SameSize.lua", "B = 1\n");  // same length as in the archive, other bytes
  writeFile(sv / "Longer.lua", "C = 12345\n");
  writeFile(sv / "Local" / "Only.lua", "D\n");
  const std::string zip = testing::buildZip({
      {"Same.lua", "A = 1\n"},
      {"SameSize.lua", "B = 2\n"},
      {"Longer.lua", "C = 1\n"},
      {"New/", ""},
      {"New/Deep.lua", "E = {}\n"},
      {"../Escape.lua", "x"},                    // skipped by the restore
      {"Link.lua", "Same.lua", 0120777},         // a symbolic link: skipped too
      {"Dup.lua", "first"},
      {"Dup.lua", "second!"},                    // the later entry is the one written
  });
  auto p = CompareArchiveWithFolder(writeArchive(dir, zip), sv);
  ASSERT_OK(p);
  // Both sizes come from the archive: "second!" has 7 bytes where "first" has 5, so a 7 shows that
  // the later Dup.lua won. The exact match also proves that New/, ../Escape.lua and Link.lua are
  // not previewed.
  EXPECT_EQ(p->Added, (std::vector<RestoreFile>{{"Dup.lua", 7}, {"New/Deep.lua", 7}}));
  // Each change holds the size on disk, then the size in the archive: "C = 12345\n" is 10 bytes
  // and "C = 1\n" is 6. SameSize.lua has 6 on both sides, so it can be found by its content alone.
  EXPECT_EQ(p->Changed, (std::vector<RestoreChange>{{"Longer.lua", 10, 6}, {"SameSize.lua", 6, 6}}));
  EXPECT_EQ(p->Removed, (std::vector<RestoreFile>{{"Local/Only.lua", 2}}));
  // Kept names the identical files and Unchanged counts them, so the two have to agree.
  EXPECT_EQ(p->Kept, (std::vector<RestoreFile>{{"Same.lua", 6}}));
  EXPECT_EQ(p->Unchanged, 1);
  // The ordered JSON type keeps keys as they were inserted, so comparing the text fixes the key
  // order as well as the values.
  EXPECT_EQ(nlohmann::ordered_json(*p).dump(),
            R"({"added":[{"path":"Dup.lua","addon":"Dup","size":7},{"path":"New/Deep.lua","addon":"New","size":7}],)"
            R"("changed":[{"path":"Longer.lua","addon":"Longer","old_size":10,"new_size":6},)"
            R"({"path":"SameSize.lua","addon":"SameSize","old_size":6,"new_size":6}],)"
            R"("removed":[{"path":"Local/Only.lua","addon":"Local","size":2}],)"
            R"("kept":[{"path":"Same.lua","addon":"Same","size":6}],"unchanged":1})");
}

// The first path segment names the addon. A top-level file loses a closing .lua in either case,
// but keeps its whole name when the ending is something else or when nothing would be left, as
// with ".lua".
TEST(RestorePreview, FilesBelongToTheAddonBeforeLua) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Azurah.lua", "Azurah"},
      {"Ravalox'QuestTracker.lua", "Ravalox'QuestTracker"},
      {"HarvestMapDC-backup.lua", "HarvestMapDC-backup"},
      {"Shouty.LUA", "Shouty"},
      {"Folder/deep/x.lua", "Folder"},
      {"notes.txt", "notes.txt"},
      {"x.lua.bak", "x.lua.bak"},
      {".lua", ".lua"},
  };
  for (const auto& [path, addon] : cases) EXPECT_EQ(RestoreAddonName(path), addon) << path;
  // Addon names match without regard to case, but as whole names: a shared beginning is not
  // enough.
  EXPECT_TRUE(SameRestoreAddon("Azurah", "azurah"));
  EXPECT_FALSE(SameRestoreAddon("Azurah", "Azura"));
}

TEST(RestorePreview, MissingFolderAddsEverythingAndBadArchivesFail) {
  TempDir dir;
  // A missing target folder compares like an empty one, so the whole archive counts as added.
  auto p = CompareArchiveWithFolder(writeArchive(dir, testing::makeZip({{"A.lua", "a"}})), dir / "nowhere");
  ASSERT_OK(p);
  EXPECT_EQ(p->Added, (std::vector<RestoreFile>{{"A.lua", 1}}));
  EXPECT_TRUE(p->Changed.empty() && p->Removed.empty());
  EXPECT_FALSE(stdfs::exists(dir / "nowhere")) << "nothing is created";

  auto bad = CompareArchiveWithFolder(writeArchive(dir, "not a zip"), dir / "nowhere");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to open zip reader: ")) << bad.error().message();
}

// A backup of a real folder previews as unchanged; every edit shows.
TEST(RestorePreview, RealSavedVariablesFolder) {
  VELKOR_FIXTURE_OR_SKIP(fixture, "savedvariables/dannystewart-eso-2022/SavedVariables");
  TempDir dir;
  const stdfs::path sv = dir / "SavedVariables";
  stdfs::copy(fixture, sv, stdfs::copy_options::recursive);
  // The copy takes over the fixture's permission bits. Owner access is added because a file is
  // rewritten below and the temporary folder has to be removable afterwards.
  for (const auto& e : stdfs::recursive_directory_iterator(sv)) {
    stdfs::permissions(e.path(), stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::owner_exec,
                       stdfs::perm_options::add);
  }
  auto zip = zipFolder(sv);
  ASSERT_OK(zip);
  const stdfs::path archive = writeArchive(dir, *zip);
  auto same = CompareArchiveWithFolder(archive, sv);
  ASSERT_OK(same);
  // empty() speaks of differences, not of files: it holds here although Unchanged is above zero.
  EXPECT_TRUE(same->empty());
  ASSERT_GT(same->Unchanged, 0);

  stdfs::path first;
  // Directory iteration has no fixed order, so the smallest path is picked to edit the same file
  // on each run.
  for (const auto& e : stdfs::recursive_directory_iterator(sv)) {
    if (e.is_regular_file() && (first.empty() || e.path() < first)) first = e.path();
  }
  std::string text = testing::readFile(first);
  const auto size = static_cast<int64_t>(text.size());
  text.back() = text.back() == '\n' ? ' ' : '\n';  // same size, other content (CRLF or LF alike)
  writeFile(first, text);
  auto edited = CompareArchiveWithFolder(archive, sv);
  ASSERT_OK(edited);
  ASSERT_EQ(edited->Changed.size(), 1u);
  EXPECT_EQ(edited->Changed[0], (RestoreChange{first.lexically_relative(sv).generic_string(), size, size}));
  // The edited file moves from the unchanged count to Changed, so the count drops by exactly one.
  EXPECT_EQ(edited->Unchanged, same->Unchanged - 1);
}

}  // namespace
}  // namespace velkor::backup
