// The Google Drive backend against the in-process fake of the Drive v3 API.
#include "backup/gdrive_storage.h"

#include <cstdlib>

#include "backup/backup.h"
#include "backup_support.h"
#include "support/fake_google.h"

namespace velkor::backup {
namespace {

using namespace testsupport;
using velkor::testing::FakeConfigStorer;
using velkor::testing::FakeGoogle;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;

// Points every endpoint at the in-process fake except the web address. That one only builds the
// link shown to the user, so a made-up host is enough and can be matched exactly.
GoogleSettings fakeSettings(const FakeGoogle& g) {
  GoogleSettings s;
  s.authURL = g.authURL();
  s.tokenURL = g.tokenURL();
  s.driveAPIURL = g.url();
  s.driveWebURL = "https://drive.example.test";
  s.clientID = FakeGoogle::kClientID;
  s.clientSecret = FakeGoogle::kClientSecret;
  return s;
}

// Builds the token text as the config would hold it. Passing nullopt leaves the expiry unset, and
// such a token is sent to the API as it stands instead of being refreshed first.
std::string storedToken(const std::string& access, const std::string& refresh,
                        std::optional<SystemClock::time_point> expiry) {
  OAuthToken t;
  t.AccessToken = access;
  t.TokenType = "Bearer";
  t.RefreshToken = refresh;
  t.Expiry = expiry;
  return *encodeToken(t);
}

std::string readAll(std::istream& in) {
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own fake Drive and a config already holding a token good for another hour,
// so a test that wants token trouble has to overwrite GDriveToken before opening the backend.
class DriveBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = google.issueToken();
    store.config().GDriveToken = storedToken(t.access, t.refresh, SystemClock::now() + std::chrono::hours(1));
  }
  // Runs after every test, so a request the fake recorded as a violation fails the test even when
  // all of its own checks passed.
  void TearDown() override { EXPECT_EQ(google.violations(), std::vector<std::string>{}); }

  // Opens the backend and returns null on failure, so callers must ASSERT_TRUE the result before
  // using it. The error text is streamed only when the expectation fails, so error() is not
  // touched on success.
  std::unique_ptr<GDriveStorage> open(const std::string& path) {
    auto s = NewGDriveStorage(Context::background(), store, path, fakeSettings(google));
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }

  FakeGoogle google;
  FakeConfigStorer store;
};

TEST_F(DriveBackend, FolderChainIsCreatedOnceThenReused) {
  // The doubled slash leaves an empty segment that must be skipped: two folders result, not three.
  auto s = open("VelkorBackups//Main");
  ASSERT_TRUE(s);
  auto files = google.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "VelkorBackups");
  EXPECT_EQ(files[0].mimeType, FakeGoogle::kFolderMime);
  EXPECT_EQ(files[0].parents, std::vector<std::string>{"root"});
  EXPECT_EQ(files[1].name, "Main");
  EXPECT_EQ(files[1].parents, std::vector<std::string>{files[0].id});
  EXPECT_EQ(s->folderID(), files[1].id);
  // One search per path segment. The first has no parent clause, while the second is limited to
  // the id of the folder found or created just before it.
  EXPECT_EQ(google.queries(),
            (std::vector<std::string>{
                "name='VelkorBackups' and mimeType='application/vnd.google-apps.folder' and trashed=false",
                "name='Main' and mimeType='application/vnd.google-apps.folder' and trashed=false and '" +
                    files[0].id + "' in parents"}));

  int creates = google.createCalls();
  // The trailing slash must lead to the same chain, so the create count stays put.
  auto again = open("VelkorBackups/Main/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->folderID(), files[1].id);
  EXPECT_EQ(google.createCalls(), creates);
  EXPECT_EQ(google.files().size(), 2u);
  EXPECT_EQ(again->GetStorageLocation().location, "https://drive.example.test/drive/folders/" + files[1].id);
  EXPECT_EQ(again->GetStorageLocation().kind, "url");

  // An empty path resolves to Drive's root alias.
  auto root = open("");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->folderID(), "root");
}

TEST_F(DriveBackend, WriteListReadDeleteAcrossPages) {
  google.setPageSize(2);
  auto s = open("VelkorBackups/Main");
  ASSERT_TRUE(s);
  std::string big(300000, '\0');
  // 7919 is odd, so the pattern runs through all 256 byte values before repeating. Zero and high
  // bytes are therefore in the payload, and any text-style handling would show up in the
  // comparison below.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 256);
  ASSERT_OK(s->Write("a.zip", big));
  for (const char* n : {"b.zip", "c.zip", "d.zip", "e.zip"}) ASSERT_OK(s->Write(n, std::string("data of ") + n));
  // Folders inside the backup folder and files elsewhere are not listed.
  google.addFile("sub", FakeGoogle::kFolderMime, s->folderID(), "");
  google.addFile("elsewhere.zip", "application/zip", "root", "x");

  // Counted as a difference because earlier steps, such as the folder search in open, may already
  // have made list calls.
  int before = google.listCalls();
  auto list = s->List();
  ASSERT_OK(list);
  EXPECT_EQ(google.listCalls() - before, 3);  // 5 entries + the folder, 2 per page
  std::map<std::string, int64_t> got;
  for (auto& m : *list) {
    got[m.Filename] = m.Size;
    EXPECT_GT(m.CreatedAt, SystemClock::time_point{}) << m.Filename;
  }
  // The small files are 13 bytes each: 8 for "data of " plus 5 for a name such as "b.zip".
  EXPECT_EQ(got, (std::map<std::string, int64_t>{
                     {"a.zip", 300000}, {"b.zip", 13}, {"c.zip", 13}, {"d.zip", 13}, {"e.zip", 13}}));

  auto in = s->Read("a.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), big);
  EXPECT_EQ(s->GetPath("a.zip"), "");

  // The same name again adds a second file; reading uses the first one.
  ASSERT_OK(s->Write("b.zip", "newer"));
  list = s->List();
  ASSERT_OK(list);
  EXPECT_EQ(list->size(), 6u);
  in = s->Read("b.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), "data of b.zip");

  // Delete removes one match, not every file of that name: the older copy goes and the next read
  // returns "newer". It takes a second delete before the name is gone.
  ASSERT_OK(s->Delete("b.zip"));
  in = s->Read("b.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), "newer");
  ASSERT_OK(s->Delete("b.zip"));
  auto gone = s->Read("b.zip");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "file not found: b.zip");
  auto del = s->Delete("b.zip");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "file not found: b.zip");
}

TEST_F(DriveBackend, QuotesAndBackslashesInNamesAreEscaped) {
  // The result includes the surrounding quotes, and both the quote and the backslash gain a
  // backslash. Without this a name could end the string literal early inside a search query.
  EXPECT_EQ(driveQuoted(R"(it's a \ test)"), R"('it\'s a \\ test')");
  auto s = open(R"(Player's \ Backups/Main)");
  ASSERT_TRUE(s);
  EXPECT_EQ(google.files()[0].name, R"(Player's \ Backups)");
  ASSERT_OK(s->Write("it's.zip", "quoted"));
  auto in = s->Read("it's.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), "quoted");
  // Reopening finds the folders by their escaped names.
  int creates = google.createCalls();
  ASSERT_TRUE(open(R"(Player's \ Backups/Main)"));
  EXPECT_EQ(google.createCalls(), creates);
}

TEST_F(DriveBackend, TokenProblems) {
  // Wanted texts are compared as prefixes, since the JSON parser's own detail follows the second
  // one. The last three fail on the first folder search, which is where the token is first put to
  // use.
  struct Case {
    std::string token, want;
  } cases[] = {
      {"", "google drive is not authenticated"},
      {"not json", "invalid token in config: "},
      {storedToken("ya29.revoked", "", std::nullopt), "failed to search for backup folder: drive API answered status 401"},
      {storedToken("ya29.old", "", SystemClock::now() - std::chrono::hours(1)),
       "failed to search for backup folder: oauth2: token expired and refresh token is not set"},
      {storedToken("ya29.old", "refresh-unknown", SystemClock::now() - std::chrono::hours(1)),
       "failed to search for backup folder: oauth2: cannot fetch token: status 400: invalid_grant"},
  };
  for (const auto& c : cases) {
    store.config().GDriveToken = c.token;
    // Called directly because open() would record the expected failure as a test failure.
    auto s = NewGDriveStorage(Context::background(), store, "VelkorBackups/Main", fakeSettings(google));
    ASSERT_FALSE(s) << c.token;
    EXPECT_TRUE(s.error().message().starts_with(c.want)) << s.error().message();
  }
  // No failed attempt may leave a folder behind.
  EXPECT_TRUE(google.files().empty());
}

TEST_F(DriveBackend, ExpiredTokenIsRefreshedInMemoryOnly) {
  auto t = google.issueToken();
  // With the old access token revoked, the calls below can succeed only through a refreshed one.
  google.revokeAccessToken(t.access);
  std::string stored = storedToken(t.access, t.refresh, SystemClock::now() - std::chrono::minutes(5));
  store.config().GDriveToken = stored;
  auto s = open("VelkorBackups/Main");
  ASSERT_TRUE(s);
  ASSERT_OK(s->Write("x.zip", "data"));
  ASSERT_OK(s->List());
  EXPECT_EQ(google.refreshCalls(), 1);  // once for the client's life
  EXPECT_EQ(store.saves(), 0);
  // The config keeps the expired token unchanged, so a new client would have to refresh again.
  EXPECT_EQ(store.config().GDriveToken, stored);
}

TEST_F(DriveBackend, ManagerBacksUpListsRestoresAndDeletes) {
  TempHome home;
  TempDir root;
  FakeConfigStorer mstore = makeStore(root.path());
  mstore.config().CloudProvider = "gdrive";
  // Reuses the fixture's unexpired token, so the manager has no need of a refresh.
  mstore.config().GDriveToken = store.config().GDriveToken;
  ::setenv("VELKOR_GDRIVE_API_URL", google.url().c_str(), 1);
  stdfs::path sv = root.path() / "live" / "SavedVariables";
  writeSavedVariables(sv);
  auto before = snapshot(sv);
  Manager mgr(mstore);

  ASSERT_OK(mgr.CreateBackup("drive"));
  auto files = google.files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "VelkorBackups");
  EXPECT_EQ(files[1].name, "Main");
  EXPECT_EQ(files[2].name, "drive.zip");
  auto loc = mgr.GetStorageLocation();
  ASSERT_OK(loc);
  // Only the API address is overridden through the environment, so the link carries the default
  // web host.
  EXPECT_EQ(loc->location, "https://drive.google.com/drive/folders/" + files[1].id);

  auto list = mgr.ListBackups();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Filename, "drive.zip");

  writeFile(sv / "Azurah.lua", "changed");
  // One changed file and one added file: the restore must bring back the old content and also
  // remove what the backup did not contain.
  writeFile(sv / "Extra.lua", "extra");
  ASSERT_OK(mgr.RestoreBackup("drive.zip"));
  EXPECT_EQ(snapshot(sv), before);
  // The restore's temporary entries must be gone once it finishes.
  for (auto& n : listNames(home.path() / "tmp")) EXPECT_FALSE(n.starts_with("restore-")) << n;

  auto missing = mgr.RestoreBackup("absent.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "file not found: absent.zip");
  // A restore of a missing backup must fail before it touches the live folder.
  EXPECT_EQ(snapshot(sv), before);

  // The restore saved the folder it replaced as an automatic backup first.
  ASSERT_OK(mgr.DeleteBackup("drive.zip"));
  list = mgr.ListBackups();
  ASSERT_OK(list);
  // The successful restore left two archives, drive.zip and the automatic one, and the delete
  // leaves one. The failed restore must therefore not have added an automatic backup of its own.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(IsAutoBackupName((*list)[0].Filename)) << (*list)[0].Filename;
  ::unsetenv("VELKOR_GDRIVE_API_URL");
}

}  // namespace
}  // namespace velkor::backup
