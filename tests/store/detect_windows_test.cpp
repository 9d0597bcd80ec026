// Finding the game's AddOns folders on Windows: the Documents known folder
// wherever the user (or OneDrive's folder backup) moved it, and drive roots.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "store/store.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;
using testing::TempHome;

stdfs::path esoFolder(const stdfs::path& documents, const std::string& sub) {
  return documents / "Elder Scrolls Online" / sub / "AddOns";
}

// Points the per-user Documents folder elsewhere for the length of a test,
// as OneDrive's folder backup or the folder's Location tab does: the
// "Personal" entry of the user's shell folders.
class MovedDocuments {
 public:
  explicit MovedDocuments(const stdfs::path& to) {
    wchar_t buf[4096];
    DWORD size = sizeof(buf);
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"Personal", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, buf, &size) == ERROR_SUCCESS) {
      old_ = buf;
    }
    ok_ = set(REG_SZ, to.native());
  }
  ~MovedDocuments() {
    if (old_) {
      set(REG_EXPAND_SZ, *old_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Personal");
    }
  }
  MovedDocuments(const MovedDocuments&) = delete;
  MovedDocuments& operator=(const MovedDocuments&) = delete;
  bool ok() const { return ok_; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static bool set(DWORD type, const std::wstring& v) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"Personal", type, v.c_str(),
                           static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  std::optional<std::wstring> old_;
  bool ok_ = false;
};

TEST(DetectWindows, DocumentsMovedIntoAnOrganisationsOneDrive) {
  TempHome home;
  const stdfs::path docs = home.path() / L"OneDrive - Contoso Zo\u00eb" / "Documents";
  stdfs::create_directories(esoFolder(docs, "live"));
  stdfs::create_directories(esoFolder(docs, "pts"));
  {
    MovedDocuments moved(docs);
    ASSERT_TRUE(moved.ok());
    auto found = DetectContexts({});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::map<std::string, std::string>{{"Live", esoFolder(docs, "live").string()},
                                                          {"PTS", esoFolder(docs, "pts").string()}}));
    auto live = DetectESOAddonPath();
    ASSERT_TRUE(live.has_value()) << live.error().message();
    EXPECT_EQ(*live, esoFolder(docs, "live").string());
    // The plain Documents folder under the profile still comes first.
    stdfs::create_directories(esoFolder(home.path() / "Documents", "live"));
    found = DetectContexts({});
    EXPECT_EQ((*found)["Live"], esoFolder(home.path() / "Documents", "live").string());
    EXPECT_EQ((*found)["PTS"], esoFolder(docs, "pts").string());
  }
  // Moved back: the folder is no candidate any more.
  stdfs::remove_all(home.path() / "Documents");
  auto found = DetectContexts({});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

// The Windows stage maps one drive letter to a folder and one to a folder
// that does not exist (VELKOR_TEST_DRIVE_PRESENT, VELKOR_TEST_DRIVE_ABSENT).
TEST(DetectWindows, DriveRootsAreListedAndSearched) {
  // (copied: changing the environment below may move getenv's texts)
  const char* presentVar = std::getenv("VELKOR_TEST_DRIVE_PRESENT");
  const char* absentVar = std::getenv("VELKOR_TEST_DRIVE_ABSENT");
  if (presentVar == nullptr || absentVar == nullptr) GTEST_SKIP() << "no test drive letters (scripts/test-windows maps them)";
  const std::string present = presentVar, absent = absentVar;
  const auto drives = GetAvailableDrives();
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
  EXPECT_NE(std::find(drives.begin(), drives.end(), present), drives.end());
  EXPECT_EQ(std::find(drives.begin(), drives.end(), absent), drives.end());

  TempHome home;
  const char* userVar = std::getenv("USERNAME");
  ASSERT_TRUE(userVar != nullptr && *userVar != '\0');
  const std::string user = userVar;
  const stdfs::path root = present + "\\";
  const stdfs::path onDrive = root / "Users" / user / "OneDrive" / "Documents";
  const stdfs::path atRoot = root / "Documents";
  stdfs::create_directories(esoFolder(onDrive, "live"));
  stdfs::create_directories(esoFolder(atRoot, "pts"));
  struct Cleanup {
    stdfs::path a, b;
    ~Cleanup() {
      std::error_code ec;
      stdfs::remove_all(a, ec);
      stdfs::remove_all(b, ec);
    }
  } cleanup{root / "Users", atRoot};
  auto found = DetectContexts(drives);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["Live"], esoFolder(onDrive, "live").string());
  EXPECT_EQ((*found)["PTS"], esoFolder(atRoot, "pts").string());
  // Without drives only the profile's candidates count.
  found = DetectContexts({});
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace velkor::store
