// Directory listing and walking for the addon listing, and the Steam/Proton
// game-folder candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/dirwalk.h"
#include "platform/drives.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(DirWalk, ListsEntriesAndTellsRealFoldersFromLinks) {
  TempDir d;
  stdfs::create_directories(d / "root" / "Folder");
  writeFile(d / "root" / "file.txt", "x");
  // The link points at a real folder, yet it must be reported with isDirectory false, so that
  // callers can avoid following it.
  stdfs::create_directory_symlink(d / "root" / "Folder", d / "root" / "Link");
  auto entries = listDirectory(d / "root");
  ASSERT_OK(entries);
  std::map<std::string, bool> got;
  for (const auto& e : *entries) got[e.name] = e.isDirectory;
  EXPECT_EQ(got, (std::map<std::string, bool>{{"Folder", true}, {"Link", false}, {"file.txt", false}}));

  // Here a missing folder is an error, whereas walkDirectoryNames below passes over it silently.
  auto missing = listDirectory(d / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST(DirWalk, WalkReportsNestedFolderNamesWithoutFollowingLinks) {
  TempDir d;
  stdfs::create_directories(d / "A" / "Libs" / "LibA" / "deep");
  stdfs::create_directories(d / "A" / "textures");
  writeFile(d / "A" / "Libs" / "file.lua", "x");
  stdfs::create_directories(d / "outside" / "Hidden");
  stdfs::create_directory_symlink(d / "outside", d / "A" / "link");
  // A multiset leaves the visiting order open but would still show a folder reported twice.
  std::multiset<std::string> names;
  walkDirectoryNames(d / "A", [&](std::string_view n) { names.emplace(n); });
  // Folders of every depth appear, but not the root A, the file, the link's own name or Hidden
  // behind it.
  EXPECT_EQ(names, (std::multiset<std::string>{"Libs", "LibA", "deep", "textures"}));
  names.clear();
  walkDirectoryNames(d / "missing", [&](std::string_view n) { names.emplace(n); });
  EXPECT_TRUE(names.empty());
}

TEST(Drives, NoDriveLettersOnLinux) { EXPECT_TRUE(availableDrives().empty()); }

TEST(Drives, SteamProtonPrefixesOfEveryLibrary) {
  TempDir home;
  const stdfs::path steam = home / ".local" / "share" / "Steam";
  const stdfs::path lib = home / "games" / "SteamLibrary";
  // The file lists two libraries, the Steam folder itself and one elsewhere. Only the path values
  // matter; label and the nested apps block have to be skipped without ending the entry early.
  writeFile(steam / "steamapps" / "libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                "\"\n\t\t\"label\"\t\t\"\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib.string() +
                "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"306130\"\t\t\"123\"\n\t\t}\n\t}\n}\n");
  stdfs::create_directories(home / ".steam");
  stdfs::create_directory_symlink(steam, home / ".steam" / "steam");
  auto c = extraAddonFolderCandidates(home.path(), "pts");
  // The second argument becomes the folder above AddOns. None of these folders is created, so
  // candidates are returned without a check that they exist, and callers must test them.
  const stdfs::path tail = stdfs::path("steamapps") / "compatdata" / "306130" / "pfx" / "drive_c" / "users" /
                           "steamuser" / "Documents" / "Elder Scrolls Online" / "pts" / "AddOns";
  ASSERT_FALSE(c.empty());
  // The first entry is the Steam folder under .local/share, so its position is fixed; the others
  // are only searched for.
  EXPECT_EQ(c.front(), steam / tail);
  EXPECT_NE(std::find(c.begin(), c.end(), lib / tail), c.end());
  // ~/.steam/steam is the same library as ~/.local/share/Steam: listed once.
  EXPECT_EQ(std::find(c.begin(), c.end(), home / ".steam" / "steam" / tail), c.end());
  // The Flatpak location is offered as well, even though this home has no .var folder.
  EXPECT_NE(std::find(c.begin(), c.end(), home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" /
                                              "Steam" / tail),
            c.end());
}

}  // namespace
}  // namespace velkor::platform
