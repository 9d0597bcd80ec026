// Known folders, the program's own path and drive roots.
#include "support.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/dirwalk.h"
#include "platform/drives.h"
#include "platform/paths.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using wintest::ScopedEnv;
using wintest::TempDir;

// Returns an empty path when the shell reports a failure, so a comparison with a real folder then
// fails. The assignment copies the text before the buffer is freed; the buffer has to be freed
// whether or not the call succeeded, and freeing null does nothing.
stdfs::path known(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  stdfs::path p;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) p = raw;
  CoTaskMemFree(raw);
  return p;
}

TEST(Folders, ConfigAndHomeFollowTheEnvironmentElseTheKnownFolders) {
  TempDir d;
  {
    // Neither folder is created, so both values have to come back without a check that they exist.
    ScopedEnv appData(L"APPDATA", (d / "Roaming").native());
    ScopedEnv profile(L"USERPROFILE", (d / "Profile").native());
    EXPECT_EQ(userConfigDir(), d / "Roaming");
    EXPECT_EQ(homeDir(), d / "Profile");
  }
  {
    // Unset, or not absolute: the shell's known folders.
    ScopedEnv appData(L"APPDATA", std::nullopt);
    ScopedEnv profile(L"USERPROFILE", L"relative\\folder");
    auto config = userConfigDir();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, known(FOLDERID_RoamingAppData));
    // The name and directory checks stand apart from known(), whose empty result on failure could
    // otherwise match an equally empty answer.
    EXPECT_EQ(config->filename(), "Roaming");
    EXPECT_EQ(config->parent_path().filename(), "AppData");
    EXPECT_TRUE(stdfs::is_directory(*config));
    auto home = homeDir();
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, known(FOLDERID_Profile));
    EXPECT_TRUE(stdfs::is_directory(*home));
  }
}

TEST(Folders, TempAndOwnPath) {
  const stdfs::path temp = tempDir();
  EXPECT_TRUE(stdfs::is_directory(temp)) << temp;
  EXPECT_NE(temp.native().back(), L'\\');
  {
    // The trailing backslash has to go: a path that ends in a separator has an extra empty last
    // element and would compare unequal.
    ScopedEnv tmp(L"TMP", L"C:\\somewhere\\else\\");
    EXPECT_EQ(tempDir(), stdfs::path(L"C:\\somewhere\\else"));
  }

  auto self = executablePath();
  ASSERT_OK(self);
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->filename(), "velkor_windows_tests.exe");
  EXPECT_TRUE(stdfs::is_regular_file(*self));
}

// Moves the Documents known folder for the length of a test the way
// OneDrive's folder backup does: the per-user "User Shell Folders" entry.
// (SHSetKnownFolderPath would do the same, but wine does not have it.)
class MovedDocuments {
 public:
  // The folder is created first because SHGetKnownFolderPath, called without flags, fails for a
  // folder that does not exist. The old value has to be read before set() overwrites it.
  explicit MovedDocuments(const stdfs::path& to) {
    stdfs::create_directories(to);
    // RRF_NOEXPAND keeps variables such as %USERPROFILE% as written, so the destructor puts back
    // the same text and not its expansion.
    old_ = wintest::regString(kShellFolders, L"Personal", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND);
    ok_ = set(REG_SZ, to.native());
  }
  // Also runs when a failed ASSERT leaves the test early. Where no value existed before, the entry
  // is deleted, as an empty one would not be the same state.
  ~MovedDocuments() {
    if (old_) {
      set(REG_EXPAND_SZ, *old_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Personal");
    }
  }
  MovedDocuments(const MovedDocuments&) = delete;
  MovedDocuments& operator=(const MovedDocuments&) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kShellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static bool set(DWORD type, const std::wstring& v) {
    // The size is in bytes and includes the terminating null: a path of 12 characters gives (12 +
    // 1) * 2 = 26.
    return RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, L"Personal", type, v.c_str(),
                           static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  std::optional<std::wstring> old_;
  bool ok_ = false;
};

TEST(Folders, DocumentsMovedElsewhereIsAnExtraGameFolderCandidate) {
  auto home = homeDir();
  ASSERT_TRUE(home.has_value());
  const stdfs::path tail = stdfs::path("Elder Scrolls Online") / "live" / "AddOns";

  // Where the fixed candidates look already, nothing is added.
  for (const stdfs::path& docs : {*home / "Documents", *home / "OneDrive" / "Documents"}) {
    MovedDocuments moved(docs);
    ASSERT_TRUE(moved.ok());
    // Shows that the move took effect; without it, an empty candidate list would prove nothing.
    EXPECT_EQ(known(FOLDERID_Documents), docs);
    EXPECT_TRUE(extraAddonFolderCandidates(*home, "live").empty()) << docs;
  }
  // OneDrive of an organisation, or another drive: the known folder counts.
  for (const stdfs::path& docs : {*home / L"OneDrive - Contoso Ltd" / "Documents", stdfs::path(L"C:\\Dokumente Zo\u00eb")}) {
    MovedDocuments moved(docs);
    ASSERT_TRUE(moved.ok());
    auto extra = extraAddonFolderCandidates(*home, "live");
    ASSERT_EQ(extra.size(), 1u) << docs;
    EXPECT_EQ(extra[0], docs / tail);
    // Deletes the folder while it is still the registered Documents. This must not be copied to
    // the loop above, whose folders can be the user's real Documents.
    std::error_code ec;
    stdfs::remove_all(docs, ec);
  }
}

TEST(Drives, RootsThatExistAreListedInOrder) {
  auto drives = availableDrives();
  ASSERT_FALSE(drives.empty());
  for (const auto& d : drives) {
    // Has to stop the test on a mismatch, since the next line indexes both characters.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(d[0] >= 'A' && d[0] <= 'Z' && d[1] == ':') << d;
  }
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
  // scripts/test-windows maps a drive to a folder and one to nothing.
  for (auto [var, wanted] : {std::pair{"VELKOR_TEST_DRIVE_PRESENT", true}, std::pair{"VELKOR_TEST_DRIVE_ABSENT", false}}) {
    // The value is compared whole with the list entries, so it needs their form, such as "T:". An
    // unset variable skips only its own check.
    const char* letter = std::getenv(var);
    if (letter == nullptr) continue;
    EXPECT_EQ(std::find(drives.begin(), drives.end(), letter) != drives.end(), wanted) << letter;
  }
}

// A drive root is walked like any folder (its path ends in a backslash).
TEST(Drives, RootsCanBeWalked) {
  const char* letter = std::getenv("VELKOR_TEST_DRIVE_PRESENT");
  if (letter == nullptr) GTEST_SKIP() << "no drive mapped for the test";
  // With the backslash "T:" becomes "T:\", the root; without it, Windows takes the path as the
  // current folder on that drive.
  const stdfs::path root = std::string(letter) + "\\";
  stdfs::create_directories(root / "Walked" / "Below");
  std::set<std::string> names;
  // The walk reports names at every depth, hence "Below" too, while listDirectory gives only the
  // direct child. The set makes the order irrelevant.
  walkDirectoryNames(root, [&](std::string_view n) { names.emplace(n); });
  auto listed = listDirectory(root);
  // Cleans up before the checks, so a failing one leaves nothing on the drive. The exact results
  // expected below also need the mapped folder to be empty beforehand.
  stdfs::remove_all(root / "Walked");
  EXPECT_EQ(names, (std::set<std::string>{"Walked", "Below"}));
  ASSERT_OK(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Walked");
}

}  // namespace
}  // namespace velkor::platform
