// The file layer where Windows differs: files another program holds open,
// paths past 260 characters, names outside ASCII, folder replacement by
// rename, and the temporary files of a writer that is still running.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/owned_temp.h"
#include "platform/files.h"
#include "platform/win32.h"
#include "support/test_support.h"

namespace velkor {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Another program's handle on `path` with the given sharing.
struct OtherProgram {
  OtherProgram(const stdfs::path& path, DWORD share)
      : h(CreateFileW(platform::win32::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherProgram() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE h;
};

std::vector<std::string> names(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(platform::win32::pathToUtf8(e.path().filename()));
  return out;
}

TEST(WindowsFiles, AFileHeldOpenByAnotherProgramIsNamedAndKeepsItsContents) {
  TempDir dir;
  const stdfs::path sv = dir.path() / "SavedVariables";
  stdfs::create_directories(sv);
  const stdfs::path file = sv / "PriceData.lua";
  ASSERT_TRUE(fs::writeFileAtomic(file, "old"));
  {
    // A price-data client that keeps the file open and lets others read only.
    OtherProgram client(file, FILE_SHARE_READ);
    ASSERT_NE(client.h, INVALID_HANDLE_VALUE);
    auto r = fs::writeFileAtomic(file, "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(file.string()), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("in use by another program"), std::string::npos) << r.error().message();
    // Nothing half-written: the old contents, and no temporary file beside it.
    EXPECT_EQ(*fs::readFile(file), "old");
    EXPECT_EQ(names(sv), std::vector<std::string>{"PriceData.lua"});
  }
  // Once the other program lets go, the write goes through.
  ASSERT_TRUE(fs::writeFileAtomic(file, "new"));
  EXPECT_EQ(*fs::readFile(file), "new");
}

TEST(WindowsFiles, PathsPastTwoHundredSixtyCharactersAndNamesOutsideAscii) {
  TempDir dir;
  // "Zoë" and Cyrillic and CJK folder names, nested past MAX_PATH.
  stdfs::path deep = dir.path() / platform::win32::pathFromUtf8("Zo\xc3\xab \xd0\x94\xd0\xbe\xd0\xba \xe6\x96\x87");
  while (deep.native().size() < 300) deep /= std::string(40, 'a');
  const stdfs::path file = deep / "AddOns.txt";
  ASSERT_GT(file.native().size(), 300u);
  std::error_code ec;
  stdfs::create_directories(platform::win32::extendedPath(deep), ec);
  ASSERT_FALSE(ec) << ec.message();

  ASSERT_TRUE(fs::writeFileAtomic(file, "long"));
  auto read = fs::readFile(file);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "long");
  platform::FileInfo info;
  ASSERT_EQ(platform::linkInfo(file, info), 0);
  EXPECT_TRUE(info.isRegular);
  EXPECT_EQ(info.size, 4u);

  // A UTF-8 text made into a path names the same file.
  const std::string utf8 = file.string();
  EXPECT_EQ(*fs::readFile(stdfs::path(utf8)), "long");

  auto staged = fs::OwnedTempDir::create(deep, ".stage-");
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_TRUE(stdfs::is_directory(platform::win32::extendedPath(staged->path())));
  auto removed = fs::removeTree(dir.path() / platform::win32::pathFromUtf8("Zo\xc3\xab \xd0\x94\xd0\xbe\xd0\xba \xe6\x96\x87"));
  ASSERT_TRUE(removed) << removed.error().message();
}

TEST(WindowsFiles, RenameReplacesFilesAndEmptyFoldersButNeverAFullFolder) {
  TempDir dir;
  const stdfs::path a = dir.path() / "a.txt";
  const stdfs::path b = dir.path() / "b.txt";
  testing::writeFile(a, "A");
  testing::writeFile(b, "B");
  SetFileAttributesW(b.c_str(), FILE_ATTRIBUTE_READONLY);  // as rename() replaces a read-only file
  ASSERT_EQ(platform::replaceEntry(a, b), 0);
  EXPECT_EQ(testing::readFile(b), "A");
  EXPECT_FALSE(stdfs::exists(a));

  const stdfs::path fresh = dir.path() / "fresh";
  const stdfs::path empty = dir.path() / "empty";
  const stdfs::path full = dir.path() / "full";
  stdfs::create_directories(fresh);
  stdfs::create_directories(empty);
  testing::writeFile(fresh / "x", "x");
  testing::writeFile(full / "keep", "keep");
  ASSERT_EQ(platform::replaceEntry(fresh, empty), 0);
  EXPECT_EQ(testing::readFile(empty / "x"), "x");
  EXPECT_NE(platform::replaceEntry(empty, full), 0);
  EXPECT_EQ(testing::readFile(full / "keep"), "keep");
}

TEST(WindowsFiles, TemporaryFilesOfARunningWriterAreNotSwept) {
  TempDir dir;
  auto held = fs::OwnedTempFile::create(dir.path(), ".config.json.tmp-");
  ASSERT_TRUE(held) << held.error().message();
  // Our own open file: held, so never taken for abandoned.
  platform::FileInfo info;
  bool exists = false;
  EXPECT_TRUE(platform::isHeldElsewhere(held->path(), info, exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(fs::removeAbandonedTempFiles(dir.path()), 0u);
  EXPECT_TRUE(stdfs::exists(held->path()));
  ASSERT_TRUE(held->close());
  EXPECT_FALSE(platform::isHeldElsewhere(held->path(), info, exists));
}

}  // namespace
}  // namespace velkor
