// The directory walk of the addon listing on Windows: non-ASCII names,
// links, deep trees, times and volumes.
#include "support.h"

#include <map>
#include <set>

#include "platform/dirwalk.h"

namespace velkor::platform {
namespace {

namespace stdfs = std::filesystem;
using wintest::TempDir;

std::string u8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

void touch(const stdfs::path& p, size_t size) {
  FILE* f = _wfopen(p.c_str(), L"wb");
  ASSERT_NE(f, nullptr) << p;
  std::string data(size, 'x');
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Names in several scripts, one outside the Basic Multilingual Plane (a
// UTF-16 surrogate pair).
const std::u8string kNames[] = {u8"Zo\u00eb's Addon", u8"\u65e5\u672c\u8a9e", u8"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
                                u8"Smile \U0001F642"};

TEST(DirWalk, NonAsciiNamesComeBackAsUtf8) {
  TempDir d;
  const stdfs::path root = d / "AddOns";
  std::map<std::string, bool> expected;
  for (const auto& n : kNames) {
    stdfs::create_directories(root / n / u8"Libs \u00e4");
    expected[u8(n)] = true;
  }
  touch(root / u8"\u00dcbersicht.txt", 3);
  expected[u8(u8"\u00dcbersicht.txt")] = false;

  auto entries = listDirectory(root);
  ASSERT_OK(entries);
  std::map<std::string, bool> got;
  for (const auto& e : *entries) got[e.name] = e.isDirectory;
  EXPECT_EQ(got, expected);

  std::multiset<std::string> names;
  walkDirectoryNames(root, [&](std::string_view n) { names.emplace(n); });
  std::multiset<std::string> wanted;
  for (const auto& n : kNames) {
    wanted.insert(u8(n));
    wanted.insert(u8(u8"Libs \u00e4"));
  }
  EXPECT_EQ(names, wanted);

  std::map<std::string, uint64_t> files;
  walkFiles(root, [&](std::string_view n, uint64_t size) { files[std::string(n)] = size; });
  EXPECT_EQ(files, (std::map<std::string, uint64_t>{{u8(u8"\u00dcbersicht.txt"), 3}}));

  // A folder given by a UTF-8 path (as the rest of Velkor holds them) works too.
  auto byUtf8 = listDirectory(stdfs::path(root / kNames[3]));
  ASSERT_OK(byUtf8);
  ASSERT_EQ(byUtf8->size(), 1u);
  EXPECT_EQ((*byUtf8)[0].name, u8(u8"Libs \u00e4"));
}

TEST(DirWalk, MissingFoldersAndFilesAreErrors) {
  TempDir d;
  auto missing = listDirectory(d / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound)) << missing.error().message();
  EXPECT_TRUE(missing.error().message().starts_with("open ")) << missing.error().message();

  touch(d / "file.txt", 1);
  EXPECT_FALSE(listDirectory(d / "file.txt").has_value());

  std::set<std::string> names;
  walkDirectoryNames(d / "nope", [&](std::string_view n) { names.emplace(n); });
  walkFiles(d / "nope", [&](std::string_view n, uint64_t) { names.emplace(n); });
  EXPECT_TRUE(names.empty());
}

// A folder "A" holding a real folder "Real" and a link "Link" to a folder
// outside it; nullopt when this system cannot make links.
std::optional<stdfs::path> linkFixture(const TempDir& d) {
  stdfs::create_directories(d / "outside" / "Hidden");
  stdfs::create_directories(d / "A" / "Real");
  const stdfs::path link = d / "A" / "Link";
  CreateSymbolicLinkW(link.c_str(), (d / "outside").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return d / "A";
  // Wine answers success but makes nothing; scripts/test-windows prepares the
  // same layout with a Unix symbolic link, which wine shows as a reparse point.
  if (const wchar_t* prepared = _wgetenv(L"VELKOR_TEST_LINKS")) return stdfs::path(prepared) / "A";
  return std::nullopt;
}

TEST(DirWalk, LinksAreNotFollowed) {
  TempDir d;
  auto root = linkFixture(d);
  if (!root) GTEST_SKIP() << "directory links cannot be made here";
  auto entries = listDirectory(*root);
  ASSERT_OK(entries);
  std::map<std::string, bool> got;
  for (const auto& e : *entries) got[e.name] = e.isDirectory;
  EXPECT_EQ(got, (std::map<std::string, bool>{{"Link", false}, {"Real", true}}));

  std::multiset<std::string> names;
  walkDirectoryNames(*root, [&](std::string_view n) { names.emplace(n); });
  EXPECT_EQ(names, (std::multiset<std::string>{"Real"}));
  names.clear();
  walkDirectoryNames(*root / "Link", [&](std::string_view n) { names.emplace(n); });
  EXPECT_TRUE(names.empty());
  walkFiles(*root, [&](std::string_view n, uint64_t) { names.emplace(n); });
  EXPECT_EQ(names, (std::multiset<std::string>{"Link"}));
}

// Addon trees can nest libraries deep enough to pass MAX_PATH (260).
TEST(DirWalk, TreesBeyondMaxPath) {
  TempDir d;
  std::wstring path = LR"(\\?\)" + (d / "Deep").native();
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  int depth = 0;
  while (path.size() < 400) {
    path += L"\\Library-With-A-Long-Name-" + std::to_wstring(++depth);
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
  }
  HANDLE f = CreateFileW((path + L"\\deep.lua").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, "abcde", 5, &written, nullptr);
  CloseHandle(f);

  int dirs = 0;
  walkDirectoryNames(d / "Deep", [&](std::string_view) { ++dirs; });
  EXPECT_EQ(dirs, depth);
  std::map<std::string, uint64_t> files;
  walkFiles(d / "Deep", [&](std::string_view n, uint64_t size) { files[std::string(n)] = size; });
  EXPECT_EQ(files, (std::map<std::string, uint64_t>{{"deep.lua", 5}}));
  // Relative and forward-slash spellings of the root work as well.
  dirs = 0;
  walkDirectoryNames(stdfs::path((d / "Deep").generic_wstring()), [&](std::string_view) { ++dirs; });
  EXPECT_EQ(dirs, depth);
}

TEST(DirWalk, ModificationTimeAndVolumes) {
  TempDir d;
  touch(d / "f.txt", 1);
  // 2020-01-02 03:04:05.678 UTC
  const int64_t ms = 1577934245678;
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(ms) * 10000 + 116444736000000000ULL;
  FILETIME ft{t.LowPart, t.HighPart};
  HANDLE h = CreateFileW((d / "f.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
  EXPECT_EQ(modificationTimeMillis(d / "f.txt"), ms);
  EXPECT_EQ(modificationTimeMillis(d / "missing"), 0);

  stdfs::create_directories(d / "a");
  stdfs::create_directories(d / "b" / "c");
  EXPECT_TRUE(sameFileSystem(d / "a", d / "b" / "c"));
  EXPECT_TRUE(sameFileSystem(d / "f.txt", d / "a"));
  EXPECT_FALSE(sameFileSystem(d / "a", d / "missing"));
}

// The listing's walk also reports the files of the folders one and two
// levels below its root (where the game looks for nested addons), with their
// folder's path below the root; names in any script; links are not followed.
TEST(DirWalk, FilesOfTheFirstLevelsWithTheirFolders) {
  TempDir d;
  const stdfs::path root = d / "Top";
  stdfs::create_directories(root / "Modules" / u8"Zo\u00eb" / "Deep");
  touch(root / "Top.txt", 1);
  touch(root / "Modules" / "Modules.txt", 1);
  touch(root / "Modules" / u8"Zo\u00eb" / u8"Zo\u00eb.txt", 1);
  touch(root / "Modules" / u8"Zo\u00eb" / "Deep" / "Deep.txt", 1);

  std::multiset<std::string> dirs;
  std::set<std::pair<std::string, std::string>> files;
  walkDirectoryNamesAndFiles(
      root, [&](std::string_view n) { dirs.emplace(n); }, 2,
      [&](const std::string& dir, std::string_view file) { files.emplace(dir, std::string(file)); });
  EXPECT_EQ(dirs, (std::multiset<std::string>{"Modules", u8(u8"Zo\u00eb"), "Deep"}));
  EXPECT_EQ(files, (std::set<std::pair<std::string, std::string>>{
                       {"Modules", "Modules.txt"}, {u8(u8"Modules/Zo\u00eb"), u8(u8"Zo\u00eb.txt")}}));

  if (auto linked = linkFixture(d)) {
    std::set<std::string> seen;
    walkDirectoryNamesAndFiles(
        *linked, [&](std::string_view n) { seen.emplace(n); }, 2,
        [&](const std::string& dir, std::string_view file) { seen.emplace(dir + "/" + std::string(file)); });
    EXPECT_EQ(seen, (std::set<std::string>{"Real"}));
  }
}

}  // namespace
}  // namespace velkor::platform
