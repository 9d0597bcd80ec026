/*
 * Runs the ESOUI client against a fake site and judges it by what calls return, how many requests
 * arrive and what lies in the cache folder. Lists pass through up to three layers, memory shared
 * by the clients of the process, files on disk, then HTTP; a test reaches a given layer by moving
 * the clock with advance() and dropping memory with resetMemoryCachesForTesting(). Request counts
 * add up over a test, so an expected number includes the earlier steps. Further groups check the
 * JSON record parsers, archives, search, screenshot pages, settings and the removal of caches.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include <nlohmann/json.hpp>
#include "provider/esoui/client.h"
#include "provider/esoui/models.h"
#include "provider/provider.h"
#include "share/share_internal.h"
#include "support/fake_server.h"
#include "esoui_fixture.h"

namespace velkor::testing {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// ---- the file list and its caches ----

TEST_F(EsouiTest, FileListIsFetchedOnceThenServedFromMemoryAndDisk) {
  // The fixture's site starts with three addons, 1234 first. The size is checked with ASSERT
  // because indexing an empty list below would be undefined.
  auto list = client->GetFileList();
  ASSERT_OK(list);
  ASSERT_EQ((*list)->size(), 3u);
  EXPECT_EQ((**list)[0].UIID, "1234");
  EXPECT_EQ((**list)[0].UIDir, std::vector<std::string>{"FooBar"});
  EXPECT_EQ(fake.lastHeader(EP::FileList, "User-Agent"), "Velkor/1.0.0");
  EXPECT_EQ(fake.requests(EP::FileList), 1);

  // The disk copy is the body byte for byte.
  auto disk = fs::readFile(cacheDir() / "filelist.json");
  ASSERT_OK(disk);
  EXPECT_EQ(*disk, velkor::testing::readFile(cacheDir() / "filelist.json"));
  EXPECT_EQ(disk->front(), '[');

  // Memory for an hour, shared between clients.
  advance(59min);
  auto other = esoui::NewClient();
  auto again = other->GetFileList();
  ASSERT_OK(again);
  // Compares pointers, not contents: the second client gets the very object the first one fetched
  // 59 minutes earlier.
  EXPECT_EQ(again->get(), list->get());
  EXPECT_EQ(fake.requests(EP::FileList), 1);

  // After the hour the disk copy (fresh for a day) is read instead of the site.
  advance(2min);
  auto fromDisk = client->GetFileList();
  ASSERT_OK(fromDisk);
  // A different pointer with equal contents shows that the list was parsed anew, 61 minutes after
  // the fetch. `list` still holds the old object, so the new one cannot happen to sit at the same
  // address.
  EXPECT_NE(fromDisk->get(), list->get());
  EXPECT_EQ(**fromDisk, **list);
  EXPECT_EQ(fake.requests(EP::FileList), 1);

  // A new process with a fresh disk copy: no request either.
  esoui::resetMemoryCachesForTesting();
  ASSERT_OK(client->GetFileList());
  EXPECT_EQ(fake.requests(EP::FileList), 1);

  // A day later the site is asked again.
  esoui::resetMemoryCachesForTesting();
  // The disk copy is 61 minutes old by now, so another 24 hours put it at 25 hours and a minute,
  // past its day.
  advance(24h);
  ASSERT_OK(client->GetFileList());
  EXPECT_EQ(fake.requests(EP::FileList), 2);
}

// Memory is dropped before each step, so the answer has to come from the disk copy or the site.
// requests() counts all answers and notModified() just the 304s: a 200 shows as the first going up
// while the second stands still.
TEST_F(EsouiTest, ExpiredDiskCopyIsRevalidatedWithItsValidators) {
  ASSERT_OK(client->GetFileList());
  ASSERT_EQ(fake.requests(EP::FileList), 1);

  // Unchanged on the site: 304, the stored body is used and its time refreshed.
  esoui::resetMemoryCachesForTesting();
  advance(25h);
  auto list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((*list)->size(), 3u);
  EXPECT_EQ(fake.requests(EP::FileList), 2);
  EXPECT_EQ(fake.notModified(EP::FileList), 1);
  EXPECT_FALSE(fake.lastHeader(EP::FileList, "If-None-Match").empty());
  EXPECT_FALSE(fake.lastHeader(EP::FileList, "If-Modified-Since").empty());

  // The refreshed file serves a new process without a request.
  esoui::resetMemoryCachesForTesting();
  // Two hours after the 304, but 27 hours after the body was fetched: had the 304 not renewed the
  // copy's time, it would count as expired and a third request would follow.
  advance(2h);
  ASSERT_OK(client->GetFileList());
  EXPECT_EQ(fake.requests(EP::FileList), 2);

  // Changed on the site: 200 replaces body and validators.
  fake.setVersion("1234", "1.3");
  esoui::resetMemoryCachesForTesting();
  advance(25h);
  list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((**list)[0].UIVersion, "1.3");
  EXPECT_EQ(fake.requests(EP::FileList), 3);
  EXPECT_EQ(fake.notModified(EP::FileList), 1);
  EXPECT_NE(velkor::testing::readFile(cacheDir() / "filelist.json").find("\"1.3\""), std::string::npos);

  // The next revalidation sends the new validators and gets 304 again.
  esoui::resetMemoryCachesForTesting();
  advance(25h);
  ASSERT_OK(client->GetFileList());
  EXPECT_EQ(fake.notModified(EP::FileList), 2);
}

TEST_F(EsouiTest, RevalidationByDateAlone) {
  // With the first flag off and the second on, the site offers a date but no entity tag, as the
  // two header checks below confirm.
  fake.setValidators(false, true);
  ASSERT_OK(client->GetCategoryList());
  esoui::resetMemoryCachesForTesting();
  // Eight days, because the categories' disk copy stays fresh for a week; the 25 hours used for
  // the file list would not expire it.
  advance(24h * 8);
  ASSERT_OK(client->GetCategoryList());
  EXPECT_EQ(fake.requests(EP::CategoryList), 2);
  EXPECT_EQ(fake.notModified(EP::CategoryList), 1);
  EXPECT_EQ(fake.lastHeader(EP::CategoryList, "If-None-Match"), "");
  EXPECT_FALSE(fake.lastHeader(EP::CategoryList, "If-Modified-Since").empty());

  // A newer list on the site has a newer date: 200 and the new body.
  fake.setCategories({{"99", "New"}});
  esoui::resetMemoryCachesForTesting();
  advance(24h * 8);
  auto map = client->GetCategoryMap();
  ASSERT_OK(map);
  EXPECT_EQ(map->at("99"), "New");
  // Still 1: the third request was answered with a full body, not with a 304.
  EXPECT_EQ(fake.notModified(EP::CategoryList), 1);
}

TEST_F(EsouiTest, RevalidationRecoversFromADamagedDiskCopy) {
  ASSERT_OK(client->GetFileList());
  // The stored body goes bad while its validators stay: the 304 cannot be
  // used, so the whole list is asked for again.
  velkor::testing::writeFile(cacheDir() / "filelist.json", "[{\"UID\": tru");
  esoui::resetMemoryCachesForTesting();
  advance(25h);
  auto list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((*list)->size(), 3u);
  // Three requests: the first fetch, the revalidation that brings the unusable 304, and the full
  // fetch that follows it within the same call.
  EXPECT_EQ(fake.requests(EP::FileList), 3);
  EXPECT_EQ(fake.notModified(EP::FileList), 1);
  EXPECT_EQ(velkor::testing::readFile(cacheDir() / "filelist.json").front(), '[');
  // The damaged text also starts with '[', so the check of the first character would pass for it;
  // only parsing the whole file proves that it was replaced.
  EXPECT_OK(velkor::json::parse(velkor::testing::readFile(cacheDir() / "filelist.json")));
}

TEST_F(EsouiTest, NoValidatorsMeansAPlainRequest) {
  // Given alone, false turns off both validators. The stored copy then has nothing to be
  // revalidated with, and the second request must carry neither header.
  fake.setValidators(false);
  ASSERT_OK(client->GetFileList());
  esoui::resetMemoryCachesForTesting();
  advance(25h);
  ASSERT_OK(client->GetFileList());
  EXPECT_EQ(fake.requests(EP::FileList), 2);
  EXPECT_EQ(fake.lastHeader(EP::FileList, "If-None-Match"), "");
  EXPECT_EQ(fake.lastHeader(EP::FileList, "If-Modified-Since"), "");
}

TEST_F(EsouiTest, UnreadableFreshDiskCopyLeadsToAFetch) {
  // The file is new, so its age raises no doubt and only parsing shows that it is useless. No
  // validators were ever stored for it, hence the request without If-None-Match.
  velkor::testing::writeFile(cacheDir() / "filelist.json", "not json");
  auto list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((*list)->size(), 3u);
  EXPECT_EQ(fake.requests(EP::FileList), 1);
  EXPECT_EQ(fake.lastHeader(EP::FileList, "If-None-Match"), "");
}

TEST_F(EsouiTest, CacheWriteFailuresDoNotFailCalls) {
  // A file where the cache folder belongs: nothing can be stored.
  writeFile(cacheDir(), "in the way");
  // With a plain file in its place the folder cannot be created, so each store below fails. The
  // calls still return what they fetched, and they must leave the obstacle as it is.
  auto list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((*list)->size(), 3u);
  EXPECT_OK(client->GetCategoryList());
  EXPECT_OK(client->GetDetails("1234"));
  EXPECT_OK(client->GetScreenshots("1234"));
  EXPECT_EQ(velkor::testing::readFile(cacheDir()), "in the way");
  // Without a disk copy every details call goes to the site.
  EXPECT_OK(client->GetDetails("1234"));
  EXPECT_EQ(fake.requests(EP::Details), 2);
}

TEST_F(EsouiTest, FileListFailuresAreReturnedAndStaleMemoryIsNotServed) {
  ASSERT_OK(client->GetFileList());
  // setStatus forces the answer code of one endpoint; 0, used further down, brings the normal
  // answers back.
  fake.setStatus(EP::FileList, 500);
  advance(25h);  // memory and disk both expired
  auto r = client->GetFileList();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch filelist: 500");

  // A body that is not JSON: the decoding error, the caches untouched.
  fake.setStatus(EP::FileList, 0);
  std::string before = velkor::testing::readFile(cacheDir() / "filelist.json");
  fake.setFileListBody("{\"not\": \"a list\"");
  // No reset is needed here: memory and disk are still expired from the 25 hours above, and the
  // failed call renewed neither, so this call goes to the site again.
  r = client->GetFileList();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Parse)) << r.error().message();
  EXPECT_EQ(velkor::testing::readFile(cacheDir() / "filelist.json"), before);

  // An object where an array belongs is a decoding error too.
  fake.setFileListBody("{\"UID\": \"1\"}");
  r = client->GetFileList();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Parse));
}

TEST_F(EsouiTest, TransportErrorsAndTheTimeLimit) {
  {
    // The client was created before this object and still ends up at the dead address, so the
    // addresses are looked up at the call and not fixed when a client is made. Nothing is expected
    // to listen on port 1, which makes the connection fail.
    EsouiEnv dead("http://127.0.0.1:1/v3/game/ESO", "http://127.0.0.1:1");
    auto r = client->GetFileList();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Network)) << r.error().message();
  }
  fake.setDelay(EP::FileList, 800ms);
  // The site answers after 800 ms, eight times the limit given here, so a slow machine does not
  // blur the result. The limit may surface as a broken transfer or as a passed deadline, and both
  // kinds are accepted.
  auto quick = esoui::NewClient(100ms);
  auto r = quick->GetFileList();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Network) || r.error().is(ErrorKind::DeadlineExceeded)) << r.error().message();
}

TEST_F(EsouiTest, ConcurrentCallersShareOneFetch) {
  fake.setDelay(EP::FileList, 300ms);
  constexpr int kThreads = 8;
  // Holds the threads until all eight have their client. They then call together, while the 300 ms
  // delay keeps the first fetch open long enough for the others to join it.
  std::latch go(kThreads);
  std::vector<esoui::FileList> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto c = esoui::NewClient();
      go.arrive_and_wait();
      auto r = c->GetFileList();
      // Each thread writes its own element and the vector is read only after the joins, so no lock
      // is needed. A failed call leaves a null entry, which the loop at the end reports.
      if (r) got[static_cast<size_t>(i)] = *r;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.requests(EP::FileList), 1);
  for (const auto& l : got) {
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l.get(), got[0].get());
  }
}

TEST_F(EsouiTest, FixtureCatalogParsesWithNumbersAsStrings) {
  if (!fake.loadFixtureCatalog()) GTEST_SKIP() << "fixtures not present: esoui-catalog";
  auto list = client->GetFileList();
  ASSERT_OK(list);
  EXPECT_EQ((*list)->size(), fake.fileListSize());
  // The equality above would also hold for an empty or cut-down catalog; the lower bound makes
  // sure that the test runs on a large one.
  EXPECT_GE((*list)->size(), 3000u);
  std::set<std::string> ids;
  for (const auto& a : **list) {
    EXPECT_FALSE(a.UIID.empty());
    EXPECT_FALSE(a.UIDownloadTotal.empty());
    EXPECT_GT(a.UIDate, 0);
    ids.insert(a.UIID);
  }
  // IDs are not required to be unique, just nearly so: with 3000 entries more than 2700 must
  // differ. The multiplication comes first because 9 / 10 in integers is 0.
  EXPECT_GT(ids.size(), (*list)->size() * 9 / 10);
  auto cats = client->GetCategoryMap();
  ASSERT_OK(cats);
  EXPECT_EQ(cats->at("53"), "Libraries");
}

// A hostile site: every answer is a small gzip body that expands past the
// limit of what it holds (the list of a few MB, details of some KiB, a page
// of some hundred KiB). Each call stops at its limit with an error that says
// so, and nothing is cached.
TEST_F(EsouiTest, AnswersOverTheirLimitAreRefusedAfterDecoding) {
  FakeServer hostile;
  auto bomb = [](size_t size) {
    // White space is valid in JSON, so the decoded body is an empty array and only its size can
    // make a call fail. A run of one character also shrinks to a tiny gzip body, so a limit on the
    // bytes received would not notice it.
    std::string body = "[" + std::string(size, ' ') + "]";
    return share::detail::gzipCompress(body).value();
  };
  // 40, 5 and 9 MiB each lie a little above the limits of 32, 4 and 8 MiB that the errors name
  // below; a shift by 20 multiplies by 1048576. When a limit is raised, its body here must grow
  // with it.
  const std::string listBomb = bomb(40u << 20), detailsBomb = bomb(5u << 20), pageBomb = bomb(9u << 20);
  auto serve = [](const std::string& body) {
    // The handler keeps a reference to the body, so serve() may only be given strings that outlive
    // the requests, like the three above; a temporary would dangle.
    return [&body](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream");
    };
  };
  hostile.server().Get("/api/filelist.json", serve(listBomb));
  hostile.server().Get("/api/categorylist.json", serve(listBomb));
  hostile.server().Get(R"(/api/filedetails/(\d+)\.json)", serve(detailsBomb));
  hostile.server().Get(R"(/downloads/info(\d+)\.html)", serve(pageBomb));
  hostile.start();
  EsouiEnv env(hostile.url() + "/api", hostile.url());
  // Drops memory after the switch, so that a list held from before cannot answer in place of this
  // site.
  esoui::resetMemoryCachesForTesting();

  auto expectTooLarge = [](const Error& e, std::string_view limit) {
    EXPECT_TRUE(e.is(ErrorKind::TooLarge)) << e.message();
    // Compares the end of the message only, which leaves its beginning free to differ between the
    // calls.
    EXPECT_TRUE(e.message().ends_with(std::string("answer is larger than the limit of ") + std::string(limit)))
        << e.message();
  };
  auto list = client->GetFileList();
  ASSERT_FALSE(list.has_value());
  expectTooLarge(list.error(), "32 MiB");
  auto cats = client->GetCategoryList();
  ASSERT_FALSE(cats.has_value());
  expectTooLarge(cats.error(), "32 MiB");
  auto details = client->GetDetails("1234");
  ASSERT_FALSE(details.has_value());
  expectTooLarge(details.error(), "4 MiB");
  auto shots = client->GetScreenshots("1234");
  ASSERT_FALSE(shots.has_value());
  expectTooLarge(shots.error(), "8 MiB");
  EXPECT_FALSE(stdfs::exists(cacheDir() / "filelist.json"));
}

// A list that starts with a UTF-8 byte-order mark is read like one without.
TEST_F(EsouiTest, ByteOrderMarkBeforeTheListIsRead) {
  // The first call is there to get a real body: it is read back from the cache file and served
  // again with the mark in front.
  auto plain = client->GetFileList();
  ASSERT_OK(plain);
  auto body = velkor::testing::readFile(cacheDir() / "filelist.json");
  esoui::resetMemoryCachesForTesting();
  std::error_code ec;
  // Memory and disk are both emptied, so the second list can only come from the marked body.
  stdfs::remove(cacheDir() / "filelist.json", ec);
  fake.setFileListBody("\xEF\xBB\xBF" + body);
  auto marked = client->GetFileList();
  ASSERT_OK(marked);
  EXPECT_EQ(**marked, **plain);
  // The category parser accepts the mark too. The last hex escape ends at '[' because that is not
  // a hex digit; a digit or a letter from a to f right behind it would be taken into the escape.
  auto direct = esoui::parseCategoryList("\xEF\xBB\xBF[]");
  ASSERT_OK(direct);
  EXPECT_TRUE(direct->empty());
}

// ---- records ----

TEST(EsouiModels, AcceptsTheSitesLooseTypes) {
  auto r = esoui::parseAddonList(R"([{"UID": 42, "UICATID": 53, "UIVersion": 1.5, "UIDate": "1700000000000",
      "UIName": "A", "UIDownloadTotal": 123, "UIDir": ["A", "B"], "UICompatibility": [{"version": "10.2.5",
      "name": "Gold Road", "extra": {"x": [1]}}], "UIIMGs": [{"deep": [1, 2, {"z": null}]}], "UISiblings": null,
      "UIChangeLog": null, "UIDownload": ""}])");
  // Numbers end up in text fields as written (42 as "42", 1.5 as "1.5"), a text of digits is read
  // into the numeric UIDate, and null in a text field gives an empty string. Extra keys such as
  // `extra` are passed over with all they nest.
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 1u);
  const auto& a = r->front();
  EXPECT_EQ(a.UIID, "42");
  EXPECT_EQ(a.UICategory, "53");
  EXPECT_EQ(a.UIVersion, "1.5");
  // This value needs more than 32 bits, so the field must stay a 64-bit integer.
  EXPECT_EQ(a.UIDate, 1700000000000);
  EXPECT_EQ(a.UIDownloadTotal, "123");
  EXPECT_EQ(a.UIDir, (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(a.UICompatibility.size(), 1u);
  EXPECT_EQ(a.UICompatibility[0].Name, "Gold Road");
  EXPECT_EQ(a.UIChangeLog, "");

  auto cats = esoui::parseCategoryList(R"([{"UICATID": "53", "UICATTitle": " Libraries ", "UICATFileCount": 7,
      "UICATParentIDs": ["1"]}])");
  ASSERT_OK(cats);
  // The parser keeps the blanks around a title; GetCategoryMap is what trims them.
  EXPECT_EQ(cats->front().Title, " Libraries ");
  EXPECT_EQ(cats->front().FileCount, "7");
  EXPECT_EQ(cats->front().ParentIDs, std::vector<std::string>{"1"});
}

TEST(EsouiModels, DecodesEscapesLikeAGeneralParser) {
  // Doubled backslashes leave the JSON escapes for the parser to decode. The surrogate pair has to
  // be joined before it is written as UTF-8: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, the emoji
  // expected below. Encoding the halves one by one would give invalid UTF-8.
  auto r = esoui::parseAddonList(
      "[ {\"UIName\": \"Caf\\u00e9 \\ud83d\\ude00 a\\/b \\\"q\\\" \\\\ \\t\", \"UIDir\": [], \"UIDate\": -5},\n {} ]");
  ASSERT_OK(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].UIName, "Café 😀 a/b \"q\" \\ \t");
  EXPECT_EQ((*r)[0].UIDate, -5);
  // An object without keys is a record of defaults and not an error, so code that uses parsed
  // records cannot count on an ID being there.
  EXPECT_EQ((*r)[1], esoui::APIAddon{});
  EXPECT_OK(esoui::parseAddonList(" [ ] "));
}

TEST(EsouiModels, FixtureListReadsAsAGeneralParserReadsIt) {
  VELKOR_FIXTURE_OR_SKIP(dir, "esoui-catalog");
  std::string body = readFile(dir / "filelist.json");
  auto mine = esoui::parseAddonList(body);
  ASSERT_OK(mine);
  auto ref = nlohmann::json::parse(body);
  // Must be fatal: the loop indexes both lists by the same i.
  ASSERT_EQ(mine->size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    const auto& a = (*mine)[i];
    const auto& j = ref[i];
    // value() falls back to the default only for a missing key; a value of another type, such as a
    // number where text is asked for, throws. The comparison therefore relies on the fixture
    // keeping these types.
    ASSERT_EQ(a.UIID, j.value("UID", "")) << i;
    EXPECT_EQ(a.UIName, j.value("UIName", "")) << i;
    EXPECT_EQ(a.UIAuthorName, j.value("UIAuthorName", "")) << i;
    EXPECT_EQ(a.UIVersion, j.value("UIVersion", "")) << i;
    EXPECT_EQ(a.UICategory, j.value("UICATID", "")) << i;
    EXPECT_EQ(a.UIFileInfoURL, j.value("UIFileInfoURL", "")) << i;
    EXPECT_EQ(a.UIDownloadTotal, j.value("UIDownloadTotal", "")) << i;
    EXPECT_EQ(a.UIDate, j.value("UIDate", int64_t{0})) << i;
    EXPECT_EQ(a.UIDir, j.value("UIDir", std::vector<std::string>{})) << i;
    ASSERT_EQ(a.UICompatibility.size(), j.value("UICompatibility", nlohmann::json::array()).size()) << i;
  }
  auto cats = esoui::parseCategoryList(readFile(dir / "categorylist.json"));
  ASSERT_OK(cats);
  EXPECT_EQ(cats->size(), nlohmann::json::parse(readFile(dir / "categorylist.json")).size());
}

TEST(EsouiModels, WrongTypesAreDecodingErrors) {
  // Mixes wrong types for a field, a wrong outer or element type, broken structure, bad escapes, a
  // lone surrogate, a leading zero and text after the end. Faults under the key `x` count as well:
  // a value that is skipped must still be valid JSON. The last entry is an ordinary literal so
  // that the parser gets a real control byte; in a raw string it would see a backslash sequence.
  const char* bad[] = {
      R"([{"UIName": true}])",       R"([{"UIDate": "yesterday"}])", R"([{"UIDir": "A"}])",
      R"([{"UIName": {"a": 1}}])",   R"([1, 2])",                    R"({"UID": "1"})",
      R"([{"UID": "1"})",            R"([{"UIDir": [true]}])",       "",
      R"([{"UIName": "a\q"}])",      R"([{"UIName": "\ud800"}])",   R"([{"UIDate": 01}])",
      R"([{"x": [1, }])",            R"([{"UID": "1"}] x)",          R"([{"x": tru}])",
      "[{\"UIName\": \"a\x01\"}]",
  };
  for (const char* b : bad) {
    auto r = esoui::parseAddonList(b);
    ASSERT_FALSE(r) << b;
    EXPECT_TRUE(r.error().is(ErrorKind::Parse)) << b;
    // Wrong types and broken syntax share this prefix and the Parse kind, so callers cannot tell
    // them apart by either.
    EXPECT_TRUE(r.error().message().starts_with("invalid JSON")) << r.error().message();
  }
}

// ---- categories ----

TEST_F(EsouiTest, CategoryListCachesAndMap) {
  fake.setCategories({{"53", "Libraries"}, {"16", "  Maps  "}, {"53", " Libs "}, {"7", "\u00a0Guilds\u00a0"}});
  auto map = client->GetCategoryMap();
  ASSERT_OK(map);
  // Four entries give three keys because 53 occurs twice. Trimming covers the no-break spaces
  // around "Guilds" as well as plain blanks.
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("16"), "Maps");
  EXPECT_EQ(map->at("7"), "Guilds");
  EXPECT_EQ(map->at("53"), "Libs");  // the later duplicate wins
  EXPECT_EQ(fake.lastHeader(EP::CategoryList, "User-Agent"), "Velkor/1.0.0");

  // Memory for a day, the disk copy for a week.
  advance(23h);
  // The list call is served from what the map call fetched: both use one cache.
  ASSERT_OK(client->GetCategoryList());
  EXPECT_EQ(fake.requests(EP::CategoryList), 1);
  advance(2h);
  // 25 hours after the fetch the day in memory is over, and the disk copy steps in without a
  // request.
  ASSERT_OK(client->GetCategoryList());
  EXPECT_EQ(fake.requests(EP::CategoryList), 1);
  advance(24h * 6);
  // 25 hours plus six days make 169 hours, one more than the week the disk copy is good for.
  ASSERT_OK(client->GetCategoryList());
  EXPECT_EQ(fake.requests(EP::CategoryList), 2);
  EXPECT_EQ(fake.notModified(EP::CategoryList), 1);
}

TEST_F(EsouiTest, CategoryListFailure) {
  fake.setStatus(EP::CategoryList, 503);
  // The map is built from the list, so the list's error comes through unchanged.
  auto r = client->GetCategoryMap();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch categorylist: 503");
}

// ---- details ----

TEST_F(EsouiTest, DetailsWithAndWithoutPrefixShareRequestAndCacheFile) {
  // The prefix has to go before the URL and the file name are formed. Otherwise the two spellings
  // would be fetched and cached apart.
  auto d = client->GetDetails("esoui:1234");
  ASSERT_OK(d);
  EXPECT_EQ(d->UIID, "1234");
  EXPECT_EQ(d->UIDownload, fake.archiveURL("1234"));
  EXPECT_EQ(fake.lastPath(EP::Details), "/v3/game/ESO/filedetails/1234.json");
  EXPECT_EQ(fake.lastHeader(EP::Details, "User-Agent"), "Velkor/1.0.0");
  EXPECT_TRUE(stdfs::exists(cacheDir() / "details" / "1234.json"));

  auto again = client->GetDetails("1234");
  ASSERT_OK(again);
  EXPECT_EQ(*again, *d);
  EXPECT_EQ(fake.requests(EP::Details), 1);

  // A day later the details are fetched again.
  advance(24h + 1s);
  ASSERT_OK(client->GetDetails("1234"));
  EXPECT_EQ(fake.requests(EP::Details), 2);
}

TEST_F(EsouiTest, StaleDetailsAreReplacedWhenTheFileListIsNewer) {
  // A minutes-old cache file with an older version than the file list's.
  velkor::testing::writeFile(cacheDir() / "details" / "1234.json",
                             R"([{"UID":"1234","UIVersion":"1.0","UIName":"Foo Bar","UIDownload":"http://old"}])");
  // Age alone does not make a cached file good: the call compares its version 1.0 with the 1.2 the
  // file list has for this ID and fetches the details again. That takes a file-list request too,
  // which is not part of the count below.
  auto d = client->GetDetails("1234");
  ASSERT_OK(d);
  EXPECT_EQ(d->UIVersion, "1.2");
  EXPECT_EQ(d->UIDownload, fake.archiveURL("1234"));
  EXPECT_EQ(fake.requests(EP::Details), 1);
  EXPECT_NE(velkor::testing::readFile(cacheDir() / "details" / "1234.json").find("\"1.2\""), std::string::npos);

  // Same version as the list: served from disk.
  ASSERT_OK(client->GetDetails("1234"));
  EXPECT_EQ(fake.requests(EP::Details), 1);

  // A file-list failure counts as fresh.
  velkor::testing::writeFile(cacheDir() / "details" / "2000.json",
                             R"([{"UID":"2000","UIVersion":"0.1","UIName":"Old"}])");
  esoui::resetMemoryCachesForTesting();
  // The list has to leave memory and disk; otherwise the version check would find it there and
  // never meet the 500.
  stdfs::remove(cacheDir() / "filelist.json");
  fake.setStatus(EP::FileList, 500);
  auto cached = client->GetDetails("2000");
  ASSERT_OK(cached);
  EXPECT_EQ(cached->UIVersion, "0.1");
  // Still the one request from the first half: with no list to compare against, the cached 0.1 is
  // returned as it stands.
  EXPECT_EQ(fake.requests(EP::Details), 1);
}

TEST_F(EsouiTest, DetailsErrors) {
  auto r = client->GetDetails("999");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "404 Not Found: addon not found");

  // A 200 with an empty array is another way for an addon to be absent, and it has its own
  // message.
  fake.setDetailsBody("555", "[]");
  r = client->GetDetails("555");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "addon not found in response");

  fake.setStatus(EP::Details, 502);
  r = client->GetDetails("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected status code: 502");
  // The status is judged before anything is stored, so the body of an error answer cannot be taken
  // for details by the next call.
  EXPECT_FALSE(stdfs::exists(cacheDir() / "details" / "1234.json"));
}

TEST_F(EsouiTest, InvalidDetailsAreCachedButFetchedAgain) {
  fake.setDetailsBody("777", "[{\"UID\": ");
  auto r = client->GetDetails("777");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Parse));
  // The body is stored before it is parsed, which is why the broken text is on disk although the
  // call failed.
  EXPECT_EQ(velkor::testing::readFile(cacheDir() / "details" / "777.json"), "[{\"UID\": ");
  r = client->GetDetails("777");
  ASSERT_FALSE(r);
  // The stored text does not parse, so the second call asks the site again. If the file were
  // simply served, the addon would keep failing until it expired.
  EXPECT_EQ(fake.requests(EP::Details), 2);
}

TEST_F(EsouiTest, IdsThatAreNotDigitsAreRefusedBeforeAnyRequestOrFile) {
  // An ID becomes part of a URL and of a file name, so it must be checked before either is built:
  // "../../etc/passwd" would lead out of the cache folder. Only the prefix "esoui:" is cut off, so
  // "velkor:12" fails on its letters and "esoui:" because no digit is left.
  for (const char* id : {"../../etc/passwd", "12a", "", "esoui:", "esoui:../1", "velkor:12", "1 2", "%2e%2e"}) {
    auto d = client->GetDetails(id);
    ASSERT_FALSE(d) << id;
    EXPECT_TRUE(d.error().is(ErrorKind::InvalidArgument));
    // The message quotes the ID as the caller gave it, prefix included.
    EXPECT_EQ(d.error().message(), fmt::format("invalid ESOUI addon ID \"{}\": expected decimal digits", id));
    EXPECT_FALSE(client->GetScreenshots(id)) << id;
    EXPECT_FALSE(client->Download(id)) << id;
  }
  EXPECT_EQ(fake.requests(EP::Details) + fake.requests(EP::Page) + fake.requests(EP::Archive), 0);
  EXPECT_FALSE(stdfs::exists(cacheDir() / "details"));
  EXPECT_FALSE(stdfs::exists(cacheDir() / "screenshots"));
}

// ---- download ----

TEST_F(EsouiTest, DownloadReturnsTheArchive) {
  std::string zip = FakeEsoui::makeZip({{"Foo/", ""}, {"Foo/Foo.txt", "## Title: Foo\n"}});
  ASSERT_FALSE(zip.empty());
  // Zip data starts with these two letters. The check shows that the helper built an archive, so
  // the comparison below is not between two useless strings.
  EXPECT_EQ(zip.substr(0, 2), "PK");
  fake.setArchive("1234", zip);
  auto bytes = client->Download("esoui:1234");
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes, zip);
  EXPECT_EQ(fake.lastHeader(EP::Archive, "User-Agent"), "Velkor/1.0.0");

  // Archives are never cached.
  ASSERT_OK(client->Download("1234"));
  EXPECT_EQ(fake.requests(EP::Archive), 2);
}

TEST_F(EsouiTest, DownloadErrors) {
  // The details of this addon exist but name no archive, so the call has to stop between its two
  // requests.
  fake.addAddon({.id = "77", .name = "NoFile", .author = "x", .version = "1", .downloadable = false});
  auto r = client->Download("esoui:77");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no download URL found for addon esoui:77");
  EXPECT_EQ(fake.requests(EP::Archive), 0);

  fake.setStatus(EP::Archive, 503);
  r = client->Download("1234");
  ASSERT_FALSE(r);
  // Only the archive endpoint fails: the details were still fetched and gave the URL, so this
  // error belongs to the second step.
  EXPECT_EQ(r.error().message(), "CDN download failed with status: 503");

  // Here the first step fails. The error of the details call is passed on as it is, and the 503
  // still set for archives is not reached.
  r = client->Download("4040");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "404 Not Found: addon not found");
}

// ---- search ----

TEST_F(EsouiTest, SearchMatchesEveryWordInNameOrAuthor) {
  // Has to come before the first search that needs the list: from then on the list is cached and
  // an addon added later would not be found.
  fake.addAddon({.id = "4000", .name = "Écran Foo", .author = "Zoë", .version = "1"});
  auto ids = [&](const std::string& q) {
    auto r = client->Search(q);
    // EXPECT and not ASSERT: a fatal check returns without a value, which a lambda that returns a
    // vector does not allow.
    EXPECT_TRUE(r) << q;
    std::vector<std::string> out;
    if (r) {
      for (const auto& a : *r) out.push_back(a.UIID);
    }
    return out;
  };
  // A query without words finds nothing, although every addon would satisfy an empty set of words.
  EXPECT_EQ(ids("   \t "), std::vector<std::string>{});
  EXPECT_EQ(ids(""), std::vector<std::string>{});
  // "foo" in the name and "bar" in the author, or both in the name.
  EXPECT_EQ(ids("foo bar"), (std::vector<std::string>{"1234"}));
  EXPECT_EQ(ids("quest FOO"), (std::vector<std::string>{"3000"}));
  // The hits keep the order of the file list; the addon added above comes last.
  EXPECT_EQ(ids("foo"), (std::vector<std::string>{"1234", "3000", "4000"}));
  // Letter case is ignored beyond ASCII too. É and é take two bytes each in UTF-8, so lowering
  // single ASCII bytes would not make them match.
  EXPECT_EQ(ids("ÉCRAN zoë"), (std::vector<std::string>{"4000"}));
  EXPECT_EQ(ids("alice  bar"), (std::vector<std::string>{"1234"}));
  EXPECT_EQ(ids("nothing"), std::vector<std::string>{});
  // White space beyond ASCII (a no-break space pasted from a web page, an
  // ideographic space) separates words as well.
  EXPECT_EQ(ids("foo\u00a0bar"), (std::vector<std::string>{"1234"}));
  EXPECT_EQ(ids("\u3000alice\u2003bar\u00a0"), (std::vector<std::string>{"1234"}));
  EXPECT_EQ(ids("\u00a0\u3000"), std::vector<std::string>{});

  fake.setStatus(EP::FileList, 500);
  esoui::resetMemoryCachesForTesting();
  stdfs::remove(cacheDir() / "filelist.json");
  auto r = client->Search("foo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch filelist: 500");
}

// ---- screenshots ----

TEST_F(EsouiTest, ScreenshotsAreScrapedAndCached) {
  fake.setPage("1234", FakeEsoui::makePage({{"/preview/pvw1.png", "//cdn.example/tiny/pvw1.png", "One &amp; Two"},
                                            {"https://cdn.example/preview/pvw2.jpg", "/tiny/pvw2.jpg", ""}}));
  auto shots = client->GetScreenshots("esoui:1234");
  ASSERT_OK(shots);
  ASSERT_EQ(shots->size(), 2u);
  // Shows the rules on one entry: "/preview/pvw1.png" gets the site's address in front,
  // "//cdn.example/..." gets "https:", and "&amp;" in the title becomes "&".
  EXPECT_EQ((*shots)[0], (domain::AddonScreenshot{fake.webURL() + "/preview/pvw1.png",
                                                  "https://cdn.example/tiny/pvw1.png", "One & Two"}));
  EXPECT_EQ((*shots)[1], (domain::AddonScreenshot{"https://cdn.example/preview/pvw2.jpg",
                                                  fake.webURL() + "/tiny/pvw2.jpg", ""}));
  EXPECT_EQ(fake.lastPath(EP::Page), "/downloads/info1234.html");
  EXPECT_EQ(fake.lastHeader(EP::Page, "User-Agent"), "Velkor/1.0.0");

  auto again = client->GetScreenshots("1234");
  ASSERT_OK(again);
  EXPECT_EQ(*again, *shots);
  EXPECT_EQ(fake.requests(EP::Page), 1);
  advance(24h + 1s);
  ASSERT_OK(client->GetScreenshots("1234"));
  EXPECT_EQ(fake.requests(EP::Page), 2);

  // A page without screenshots is stored as null and still served from disk.
  fake.setPage("2000", "<html><body>nothing</body></html>");
  auto none = client->GetScreenshots("2000");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(velkor::testing::readFile(cacheDir() / "screenshots" / "2000.json"), "null");
  ASSERT_OK(client->GetScreenshots("2000"));
  // Two requests for 1234 and one for 2000. Without the stored null, a page that has no pictures
  // would be fetched at every call.
  EXPECT_EQ(fake.requests(EP::Page), 3);
}

TEST_F(EsouiTest, ScreenshotErrors) {
  auto r = client->GetScreenshots("999");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "404 Not Found: addon page not found");
  fake.setStatus(EP::Page, 500);
  r = client->GetScreenshots("1234");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected status code: 500");
}

TEST_F(EsouiTest, ParseScreenshotsHTMLRules) {
  // Links without a host are completed with the site address in force, here the fake's, so the
  // expected values are built from it.
  const std::string base = fake.webURL();
  struct Case {
    const char* name;
    std::string html;
    std::vector<domain::AddonScreenshot> want;
  };
  // An anchor counts if its class is lightbox as a whole, its rel is filepics, it links to a
  // preview and it holds an image. Tag and attribute names and the class value may be in capitals,
  // and single quotes work as well. In the case with duplicates the third anchor links to pvw1.png
  // again, so its title "B" and its image t3.png are dropped.
  const Case cases[] = {
      {"no rel filepics",
       R"(<a href="/preview/pvw1.png" class="lightbox"><img src="/t1.png"></a>)",
       {}},
      {"full size not a preview",
       R"(<a href="/images/big1.png" class="lightbox" rel="filepics"><img src="/t1.png"></a>)",
       {}},
      {"class must be exactly lightbox",
       R"(<a href="/preview/pvw1.png" class="lightbox2" rel="filepics"><img src="/t1.png"></a>)",
       {}},
      {"anchor without image",
       R"(<a href="/preview/pvw1.png" class="lightbox" rel="filepics">text</a>)",
       {}},
      {"duplicates keep the first",
       R"(<a href="/preview/pvw1.png" class="lightbox" rel="filepics" title="A"><img src="/t1.png"></a>
          <a href="https://cdn.example/x/preview/pvw2.png" class='lightbox' rel='filepics'><IMG SRC='//c/t2.png'></a>
          <A HREF="/preview/pvw1.png" CLASS="LIGHTBOX" rel="filepics" title="B"><img src="/t3.png"></A>)",
       {{base + "/preview/pvw1.png", base + "/t1.png", "A"},
        {"https://cdn.example/x/preview/pvw2.png", "https://c/t2.png", ""}}},
      {"title decoded once",
       R"(<a href="/preview/pvw9.png" class="lightbox" rel="filepics" title="Tom &amp;amp; Jerry &quot;&lt;3&gt;&quot;"><img src="http://abs/t.png"></a>)",
       {{base + "/preview/pvw9.png", "http://abs/t.png", "Tom & Jerry \"<3>\""}}},
      // Pages are not always UTF-8: a Latin-1 byte in a title or caption must
      // not hide the anchor, and the title keeps its bytes.
      {"bytes that are not UTF-8",
       "<a href=\"/preview/pvw7.png\" class=\"lightbox\" rel=\"filepics\" title=\"Men\xfc\"><img src=\"/t7.png\">"
       "Caf\xe9</a>",
       {{base + "/preview/pvw7.png", base + "/t7.png", "Men\xfc"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(esoui::ParseScreenshotsHTML(c.html), c.want) << c.name;
}

TEST_F(EsouiTest, UrlAndTextHelpers) {
  // Text that was escaped more than once is resolved down to the plain character: "&amp;amp;lt;"
  // stands for "&amp;lt;", then "&lt;", then "<". "&nbsp;" is left as it is.
  EXPECT_EQ(esoui::htmlDecode("Tom &amp;amp; Jerry"), "Tom & Jerry");
  EXPECT_EQ(esoui::htmlDecode("&amp;amp;lt;"), "<");
  EXPECT_EQ(esoui::htmlDecode("&amp;lt;"), "<");
  EXPECT_EQ(esoui::htmlDecode("&apos;&nbsp;"), "'&nbsp;");
  EXPECT_EQ(esoui::normalizeURL("//cdn/x.png"), "https://cdn/x.png");
  EXPECT_EQ(esoui::normalizeURL("/x.png"), fake.webURL() + "/x.png");
  EXPECT_EQ(esoui::normalizeURL("https://a/x.png"), "https://a/x.png");
  EXPECT_EQ(esoui::cleanESOUIID("esoui:12"), "12");
  // The prefix is matched with its letter case; anything else is returned whole and not refused
  // here.
  EXPECT_EQ(esoui::cleanESOUIID("ESOUI:12"), "ESOUI:12");
  // 3723 = 1 * 3600 + 2 * 60 + 3. Leading units that are zero are left out but the seconds stay,
  // so 240 gives "4m0s".
  EXPECT_EQ(esoui::formatDuration(3723s), "1h2m3s");
  EXPECT_EQ(esoui::formatDuration(240s), "4m0s");
  EXPECT_EQ(esoui::formatDuration(0s), "0s");
}

TEST(EsouiSettings, DefaultsAndOverrides) {
  {
    EsouiEnv env("http://api.test/v3/game/ESO/", "http://web.test/");
    // A slash at the end of a setting is cut off. Paths are appended with their own leading slash,
    // as normalizeURL does for "/x.png", and would otherwise get two.
    EXPECT_EQ(esoui::BaseAPIURL(), "http://api.test/v3/game/ESO");
    EXPECT_EQ(esoui::BaseURL(), "http://web.test");
  }
  ::unsetenv("VELKOR_ESOUI_API_URL");
  ::unsetenv("VELKOR_ESOUI_URL");
  // With neither variable set the built-in addresses apply. They are compared only; no request is
  // made here.
  EXPECT_EQ(esoui::BaseAPIURL(), "https://api.mmoui.com/v3/game/ESO");
  EXPECT_TRUE(esoui::BaseAPIURL().ends_with("/v3/game/ESO"));
  EXPECT_EQ(esoui::BaseURL(), "https://www.esoui.com");
}

// ---- clearing ----

TEST_F(EsouiTest, ClearCacheDropsMemoryAndDisk) {
  ASSERT_OK(client->GetFileList());
  ASSERT_OK(client->GetCategoryList());
  ASSERT_OK(client->GetDetails("1234"));
  ASSERT_OK(client->GetScreenshots("1234"));
  // Makes sure that there is something to clear, so that the missing folder below means something.
  ASSERT_TRUE(stdfs::exists(cacheDir() / "details" / "1234.json"));
  client->ClearCache();
  EXPECT_FALSE(stdfs::exists(cacheDir()));
  ASSERT_OK(client->GetFileList());
  ASSERT_OK(client->GetCategoryList());
  // The client stays usable after clearing. The second request shows that memory was emptied along
  // with the disk, and the missing If-None-Match that the validators went too.
  EXPECT_EQ(fake.requests(EP::FileList), 2);
  EXPECT_EQ(fake.requests(EP::CategoryList), 2);
  EXPECT_EQ(fake.lastHeader(EP::FileList, "If-None-Match"), "");
}

TEST(EsouiLegacyCache, OldLayoutIsRemoved) {
  TempHome home;
  auto legacy = home.configDir() / "velkor";
  writeFile(legacy / "details" / "1.json", "[]");
  writeFile(legacy / "filelist.json", "[]");
  writeFile(legacy / "categorylist.json", "[]");
  esoui::cleanupLegacyCache();
  EXPECT_FALSE(stdfs::exists(legacy / "details"));
  EXPECT_FALSE(stdfs::exists(legacy / "filelist.json"));
  // The emptied folder goes too, unless it is the configuration folder
  // itself (names without letter case, as on Windows).
  std::error_code ec;
  // Where letter case does not matter, "velkor" and "Velkor" are one folder, which holds the
  // current configuration and has to stay. If a path is missing, this overload returns false and
  // does not throw, so the check runs.
  if (!stdfs::equivalent(legacy, home.configDir() / "Velkor", ec)) {
    EXPECT_FALSE(stdfs::exists(legacy));
  }

  writeFile(legacy / "filelist.json", "[]");
  writeFile(legacy / "keep.txt", "mine");
  (void)esoui::NewClient();
  // Creating a client runs the same clean-up. It removes the old layout's own entries only, so the
  // folder stays while a file such as keep.txt is in it.
  EXPECT_FALSE(stdfs::exists(legacy / "filelist.json"));
  EXPECT_EQ(readFile(legacy / "keep.txt"), "mine");
  esoui::cleanupLegacyCache();  // nothing to do is fine too
}

TEST(ProviderCacheDir, BelowTheConfigurationFolder) {
  TempHome home;
  auto dir = provider::GetProviderCacheDir("esoui");
  EXPECT_EQ(dir, home.configDir() / "Velkor" / "providers" / "esoui" / "cache");
  // Asking for the path does not create the folder.
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_OK(provider::ClearProviderCacheDir("esoui"));  // missing is no error
  writeFile(dir / "details" / "1.json", "[]");
  writeFile(home.configDir() / "Velkor" / "config.json", "{}");
  // Clearing must stop at the last level, "cache": the configuration file written above lies
  // higher up in the same tree and has to survive.
  EXPECT_OK(provider::ClearProviderCacheDir("esoui"));
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_TRUE(stdfs::exists(home.configDir() / "Velkor" / "config.json"));
}

}  // namespace
}  // namespace velkor::testing
