// Finding the game's AddOns folders.
#include <gtest/gtest.h>

#include "store/store.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using testing::TempHome;

// sub is "live" or "pts", the game's folder for each server; the same layout is used below home
// folders and Proton prefixes.
stdfs::path esoFolder(const stdfs::path& documents, const std::string& sub) {
  return documents / "Elder Scrolls Online" / sub / "AddOns";
}

// Proton keeps a Windows drive for a game inside the Steam library, so the game's documents are
// found below that drive and not in the user's own folder.
stdfs::path protonDocuments(const stdfs::path& library) {
  return library / "steamapps" / "compatdata" / "306130" / "pfx" / "drive_c" / "users" / "steamuser" / "Documents";
}

// Finding nothing gives an empty map from DetectContexts but an error from DetectESOAddonPath,
// which has to return one path. The drives are passed with and without a trailing backslash.
TEST(Detect, NothingFound) {
  TempHome home;
  auto found = DetectContexts({"C:", "D:\\"});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
  auto live = DetectESOAddonPath();
  ASSERT_FALSE(live.has_value());
  EXPECT_EQ(live.error().message(), "could not auto-detect ESO addon directory. Please configure manually");
}

TEST(Detect, HomeCandidatesInOrder) {
  TempHome home;
  stdfs::create_directories(esoFolder(home.path() / "OneDrive" / "Documents", "live"));
  auto found = DetectContexts({});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::map<std::string, std::string>{
                        {"Live", esoFolder(home.path() / "OneDrive" / "Documents", "live").string()}}));
  // The plain Documents folder comes first.
  stdfs::create_directories(esoFolder(home.path() / "Documents", "live"));
  stdfs::create_directories(esoFolder(home.path() / "Documents", "pts"));
  // Detection looks at the disk on each call, so folders created since the last one now count, and
  // Documents replaces the OneDrive result.
  found = DetectContexts({});
  EXPECT_EQ((*found)["Live"], esoFolder(home.path() / "Documents", "live").string());
  EXPECT_EQ((*found)["PTS"], esoFolder(home.path() / "Documents", "pts").string());
  auto live = DetectESOAddonPath();
  ASSERT_OK(live);
  EXPECT_EQ(*live, esoFolder(home.path() / "Documents", "live").string());
}

// Live and PTS are looked up separately: each is found in a different Steam library, the second of
// which is known only from libraryfolders.vdf.
TEST(Detect, SteamProtonPrefixForLiveAndPts) {
  TempHome home;
  const stdfs::path steam = home.path() / ".steam" / "debian-installation";
  const stdfs::path library = home.path() / "mnt" / "games";
  testing::writeFile(steam / "steamapps" / "libraryfolders.vdf",
                     "\"libraryfolders\" { \"0\" { \"path\" \"" + steam.string() + "\" } \"1\" { \"path\" \"" +
                         library.string() + "\" } }");
  stdfs::create_directories(esoFolder(protonDocuments(library), "live"));
  stdfs::create_directories(esoFolder(protonDocuments(steam), "pts"));
  auto found = DetectContexts({});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["Live"], esoFolder(protonDocuments(library), "live").string());
  EXPECT_EQ((*found)["PTS"], esoFolder(protonDocuments(steam), "pts").string());
  // A folder in the home Documents folder still wins.
  stdfs::create_directories(esoFolder(home.path() / "Documents", "live"));
  EXPECT_EQ((*DetectContexts({}))["Live"], esoFolder(home.path() / "Documents", "live").string());
}

// Without HOME there is nowhere to search, which is an error and not the empty map of a search
// that found nothing.
TEST(Detect, NoHomeFolderGivesNoMap) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(DetectContexts({}).has_value());
  EXPECT_TRUE(GetAvailableDrives().empty());
}

}  // namespace
}  // namespace velkor::store
