// The S3 backend against the S3-compatible test server that
// scripts/test-services starts (it checks SigV4 signatures). Without the
// server these tests skip, except under CI, where they fail.
#include "backup/s3_storage.h"


#include <cstdlib>
#include <fstream>

#include "backup/backup.h"
#include "backup_support.h"
#include "support/host.h"
#include "http/client.h"

namespace velkor::backup {
namespace {

using namespace testsupport;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;

// The bucket name is also written out in the console link that the manager test expects, so the
// two must change together.
constexpr const char* kBucket = "velkor-test";
constexpr const char* kKey = "S3RVER";
constexpr const char* kSecret = "S3RVER";

// The environment variable wins, and one that is set but empty counts as unset. Otherwise the
// value is cut from the env file after the 24 characters of "VELKOR_TEST_S3_ENDPOINT=". A missing
// file makes the loop end at once, and the empty result is treated by SetUp as no server.
std::string endpointSetting() {
  if (const char* e = std::getenv("VELKOR_TEST_S3_ENDPOINT"); e != nullptr && *e != '\0') return e;
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/build/test-services.env");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VELKOR_TEST_S3_ENDPOINT=")) return line.substr(24);
  }
  return "";
}

// Six random bytes give names like "t-" plus 12 hex digits. The bucket is shared and the tests
// leave objects in it, so each test needs its own prefix for its exact listings to hold.
std::string uniquePrefix() {
  unsigned char b[6];
  velkor::testing::hostRandomBytes(b, sizeof b);
  std::string s = "t-";
  for (unsigned char c : b) s += fmt::format("{:02x}", c);
  return s;
}

// SetUp finds the server and gives each test a fresh prefix; storage() then opens the backend
// under test, while send() goes around it with a hand-built request. Both use the same endpoint,
// bucket and keys, so an object put by one is in reach of the other.
class S3Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = endpointSetting();
    bool reachable = false;
    if (!endpoint.empty()) {
      auto r = http::Get(endpoint + "/", {}, std::chrono::seconds(5));
      // Getting an answer is what counts here; its status is not looked at.
      reachable = r.has_value();
    }
    if (!reachable) {
      // Both FAIL and GTEST_SKIP return from SetUp, and GoogleTest then does not run the test
      // body, so the bodies can rely on a reachable endpoint and a set prefix.
      if (std::getenv("CI") != nullptr) {
        FAIL() << "the S3 test server is not reachable (endpoint \"" << endpoint
               << "\"); scripts/test-services start runs it";
      }
      GTEST_SKIP() << "S3 test server not running (bash scripts/test-services start)";
    }
    prefix = uniquePrefix();
  }

  // ASSERT macros need a void function, so a failure is recorded with EXPECT and reported to the
  // caller as null. The secret can be replaced to sign with a wrong one, and the empty region
  // argument makes the backend use its default.
  std::unique_ptr<S3Storage> storage(const std::string& p, const std::string& secret = kSecret) {
    auto s = NewS3Storage(Context::background(), p, endpoint, "", kBucket, kKey, secret);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }

  // A raw signed request for objects the backend never writes (folder markers).
  long send(const std::string& method, const std::string& key, const std::string& body) {
    http::Request req;
    req.method = method;
    req.url = endpoint + "/" + kBucket + "/" + key;
    // The hash header below is fixed to that of an empty body, so callers must pass an empty one.
    req.body = body;
    // SHA-256 of the empty body.
    req.headers = {{"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
    // The region in this signing scope is the one the backend falls back to when it is given none.
    req.sigV4 = "aws:amz:us-east-1:s3";
    req.sigV4Keys = std::make_pair(std::string(kKey), std::string(kSecret));
    auto r = http::Do(req);
    // -1 means that no response came back; it cannot be mistaken for an HTTP status.
    return r ? r->status : -1;
  }

  std::string endpoint;
  std::string prefix;
};

// Stream buffer iterators take the raw characters, so white space and NUL bytes survive. The
// stream is used up afterwards.
std::string readAll(std::istream& in) {
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(S3Backend, WriteListReadDelete) {
  auto s = storage(prefix);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->prefix(), prefix + "/");
  EXPECT_EQ(s->client().region, "us-east-1");
  std::string data(200000, '\0');
  // The pattern runs through all values from 0 to 250, NUL and non-ASCII bytes included, and
  // repeats every 251 bytes. As that is no power of two, a lost or repeated block of such a size
  // would shift the data and show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  ASSERT_OK(s->Write("one.zip", data));
  // A name that needs encoding in the path and the signature.
  ASSERT_OK(s->Write("before patch (1) +ü.zip", "second"));
  ASSERT_OK(s->Write("notes.txt", "any name is listed"));
  // A folder marker (the prefix itself) and a deeper key.
  auto marker = send("PUT", prefix + "/", "");
  ASSERT_EQ(marker, 200);
  ASSERT_EQ(send("PUT", prefix + "/sub/", ""), 200);

  auto list = s->List();
  ASSERT_OK(list);
  std::map<std::string, int64_t> got;
  for (auto& m : *list) {
    // The map sorts by name, so the order in which the server lists objects does not matter.
    got[m.Filename] = m.Size;
    // The time comes from the server, so some distance between the two clocks is allowed.
    EXPECT_LT(std::chrono::abs(m.CreatedAt - SystemClock::now()), std::chrono::minutes(5)) << m.Filename;
  }
  // The exact match shows that neither the marker for the prefix nor sub/ is listed. The sizes are
  // those of the texts written above, such as 18 for "any name is listed".
  EXPECT_EQ(got, (std::map<std::string, int64_t>{
                     {"before patch (1) +ü.zip", 6}, {"notes.txt", 18}, {"one.zip", 200000}}));

  auto in = s->Read("one.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), data);
  in = s->Read("before patch (1) +ü.zip");
  ASSERT_OK(in);
  EXPECT_EQ(readAll(**in), "second");
  // An object in the bucket has no local path, which is reported as an empty string.
  EXPECT_EQ(s->GetPath("one.zip"), "");

  ASSERT_OK(s->Delete("one.zip"));
  // A missing object has to fail in Read itself, not later when the stream is consumed.
  auto gone = s->Read("one.zip");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("failed to download backup from S3: ")) << gone.error().message();
  EXPECT_NE(gone.error().message().find("NoSuchKey"), std::string::npos) << gone.error().message();
  list = s->List();
  ASSERT_OK(list);
  EXPECT_EQ(list->size(), 2u);
}

TEST_F(S3Backend, WrongSecretIsRefusedByTheServer) {
  auto good = storage(prefix);
  ASSERT_OK(good->Write("x.zip", "data"));
  // Opening the backend with a wrong secret still succeeds, because the keys are first tested when
  // a request reaches the server. It shares the prefix with the good one, so its Delete aims at an
  // object that exists.
  auto bad = storage(prefix, "not-the-secret");
  auto r = bad->List();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to list S3 objects: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("SignatureDoesNotMatch"), std::string::npos) << r.error().message();
  auto w = bad->Write("y.zip", "data");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("failed to upload backup to S3: ")) << w.error().message();
  auto d = bad->Delete("x.zip");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("failed to delete backup from S3: ")) << d.error().message();
  auto rd = bad->Read("x.zip");
  ASSERT_FALSE(rd);
  // Nothing changed on the server.
  auto list = good->List();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Filename, "x.zip");
}

// Downloaded archives are recognised by the "restore-" at the start of their names; other
// temporary files are not counted.
int restoreLeftovers(const stdfs::path& tmp) {
  int n = 0;
  for (auto& name : listNames(tmp)) n += name.starts_with("restore-") ? 1 : 0;
  return n;
}

TEST_F(S3Backend, ManagerBacksUpListsRestoresAndDeletes) {
  TempHome home;
  TempDir root;
  auto store = makeStore(root.path());
  store.config().CloudProvider = "s3";
  store.config().CloudBackupPrefix = prefix + "/";  // as the settings screen suggests
  store.config().S3Config = store::S3Config{endpoint, "", kBucket, kKey, kSecret};
  stdfs::path sv = root.path() / "live" / "SavedVariables";
  writeSavedVariables(sv);
  auto before = snapshot(sv);
  Manager mgr(store);

  auto st = mgr.getStorage();
  ASSERT_OK(st);
  // The prefix ending in "/" gives a doubled slash before the context folder.
  EXPECT_EQ(static_cast<S3Storage&>(**st).prefix(), prefix + "//Main/");
  auto loc = mgr.GetStorageLocation();
  ASSERT_OK(loc);
  EXPECT_EQ(loc->kind, "url");
  EXPECT_EQ(loc->location, "https://s3.console.aws.amazon.com/s3/buckets/velkor-test?prefix=" + prefix + "//Main/");
  // The test server cannot store keys with an empty path segment (S3 itself
  // can), so the round trip below uses the prefix without the closing "/".
  store.config().CloudBackupPrefix = prefix;

  ASSERT_OK(mgr.CreateBackup("cloud"));
  auto list = mgr.ListBackups();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Filename, "cloud.zip");

  // One file is altered and one added, so the restore must both overwrite and remove to match the
  // snapshot again.
  writeFile(sv / "Azurah.lua", "changed");
  writeFile(sv / "Extra.lua", "extra");
  ASSERT_OK(mgr.RestoreBackup("cloud.zip"));
  EXPECT_EQ(snapshot(sv), before);
  // The downloaded copy is gone again.
  EXPECT_EQ(restoreLeftovers(home.path() / "tmp"), 0);

  // A restore that cannot get its archive must leave the live folder alone and clean up after
  // itself.
  auto missing = mgr.RestoreBackup("absent.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(snapshot(sv), before);
  EXPECT_EQ(restoreLeftovers(home.path() / "tmp"), 0);

  // The restore saved the folder it replaced as an automatic backup in the
  // bucket first; it holds the changed files.
  ASSERT_OK(mgr.DeleteBackup("cloud.zip"));
  list = mgr.ListBackups();
  ASSERT_OK(list);
  // With cloud.zip deleted, a single entry remains: the successful restore saved one automatic
  // backup and the failed one added none.
  ASSERT_EQ(list->size(), 1u);
  const std::string safety = (*list)[0].Filename;
  EXPECT_TRUE(IsAutoBackupName(safety)) << safety;
  ASSERT_OK(mgr.RestoreBackupAddons(safety, {"Extra"}));
  EXPECT_EQ(readFile(sv / "Extra.lua"), "extra");
  // The automatic backup holds "changed" for this file, so finding the older content proves that
  // it was not restored along with Extra.
  EXPECT_EQ(readFile(sv / "Azurah.lua"), before.at("Azurah.lua")) << "not chosen";
  EXPECT_EQ(restoreLeftovers(home.path() / "tmp"), 0);
}

TEST(S3Config, BucketRegionAndPrefixRules) {
  // The empty bucket is refused while the backend is being built, before the endpoint could
  // matter.
  auto r = NewS3Storage(Context::background(), "p", "http://127.0.0.1:1", "", "", "k", "s");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "S3 bucket not configured");
  // An empty prefix becomes the default folder. Others get a closing slash unless they have one,
  // and a doubled slash inside is kept as it is.
  struct Case {
    std::string prefix, want;
  } cases[] = {{"", "VelkorBackups/"}, {"Main", "Main/"}, {"a/b/", "a/b/"}, {"VelkorBackups//Main", "VelkorBackups//Main/"}};
  for (const auto& c : cases) {
    auto s = NewS3Storage(Context::background(), c.prefix, "", "eu-west-2", "bucket", "k", "s");
    ASSERT_OK(s);
    EXPECT_EQ((*s)->prefix(), c.want);
    EXPECT_EQ((*s)->client().region, "eu-west-2");
    // Without an endpoint the bucket becomes part of the host name, unlike the test server's
    // addresses, which carry it in the path.
    EXPECT_EQ((*s)->client().baseURL, "https://bucket.s3.eu-west-2.amazonaws.com");
  }
}

TEST(S3Config, ListAnswerParsing) {
  auto objs = parseListObjectsV2(
      R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
      R"(<Name>b</Name><Contents><Key>p/a &amp; b.zip</Key><LastModified>2026-01-14T09:30:05.000Z</LastModified>)"
      R"(<Size>12</Size></Contents><Contents><Key>p/&#252;.zip</Key><Size>3</Size></Contents></ListBucketResult>)");
  ASSERT_OK(objs);
  // The second entry has no LastModified and is still accepted. Entities in keys are decoded, so
  // &#252; (U+00FC) becomes the UTF-8 bytes C3 BC.
  ASSERT_EQ(objs->size(), 2u);
  EXPECT_EQ((*objs)[0].key, "p/a & b.zip");
  EXPECT_EQ((*objs)[0].size, 12);
  EXPECT_EQ((*objs)[0].lastModified, "2026-01-14T09:30:05.000Z");
  EXPECT_EQ((*objs)[1].key, "p/\xc3\xbc.zip");
  // Well-formed XML of another kind is an error; otherwise a refusal would look like an empty
  // bucket.
  EXPECT_FALSE(parseListObjectsV2("<Error><Code>AccessDenied</Code></Error>"));
}

}  // namespace
}  // namespace velkor::backup
