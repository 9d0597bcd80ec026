/*
 * Runs the ESOUI provider against the fake site, from the conversion of one raw record up to
 * catalog, search, details, change log, download and update checks. The fixture gives a test its
 * own client over emptied memory caches and registers the addons 1234, 2000 and 3000, which the
 * expected values come from. Errors are provoked by giving an endpoint a failing status. Where an
 * earlier call in the same test has loaded the data, the cache is cleared first, because a stored
 * answer could hide the failure.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "provider/esoui/esoui.h"
#include "esoui_fixture.h"

namespace velkor::testing {
namespace {

using esoui::APIAddon;

class EsouiProviderTest : public EsouiTest {
 protected:
  // The base fixture is constructed first, so `client` is already set when this initialiser reads
  // it.
  EsouiProviderTest() : provider(esoui::NewESOUIProvider(client)) {}
  // Fills just the three fields an update check needs here: the ID, with or without the "esoui:"
  // prefix, the installed version and a name for progress reports.
  domain::Addon installed(std::string id, std::string version, std::string name = "x") {
    domain::Addon a;
    a.Metadata.ID = std::move(id);
    a.Metadata.Version = std::move(version);
    a.Metadata.Name = std::move(name);
    return a;
  }
  // Destroyed before the members of the base fixture, so the fake site is still there while the
  // provider goes away.
  std::unique_ptr<esoui::ESOUIProvider> provider;
};

TEST_F(EsouiProviderTest, ToAddonMetadataFillsTheRecord) {
  APIAddon a;
  a.UIID = "1234";
  // Colour marks go in either letter case and the text between them stays, so this becomes "Red
  // Green Name".
  a.UIName = "|cFF0000Red|r |C00ff00Green|R Name";
  a.UIAuthorName = "|cffffffAuthor|r";
  a.UIVersion = "v1.2";
  a.UIDescription = "Desc |cabcdefcolour|r";
  a.UICategory = "53";
  a.UIDownload = "https://cdn/x.zip";
  // Exactly "None" stands for no change log and becomes an empty string.
  a.UIChangeLog = "None";
  a.UIDate = 1700000000000;
  auto m = a.ToAddonMetadata();
  EXPECT_EQ(m.ID, "1234");
  EXPECT_EQ(m.Name, "Red Green Name");
  EXPECT_EQ(m.Author, "Author");
  EXPECT_EQ(m.Version, "v1.2");
  EXPECT_EQ(m.Description, "Desc colour");
  EXPECT_EQ(m.Category, "53");
  EXPECT_EQ(m.DownloadURL, "https://cdn/x.zip");
  // No info page is set on the record, so the address is built from the ID.
  EXPECT_EQ(m.URL, fake.webURL() + "/downloads/info1234.html");
  EXPECT_EQ(m.ChangeLogURL, fake.webURL() + "/downloads/info1234.html#changelog");
  // The list is present but empty, which is why the JSON below carries an empty array for it.
  ASSERT_TRUE(m.Dependencies.has_value());
  EXPECT_TRUE(m.Dependencies->empty());
  EXPECT_EQ(m.ChangeLog, "");
  EXPECT_EQ(m.LastUpdated, 1700000000000);
  EXPECT_EQ(m.ProviderName, "esoui");
  EXPECT_FALSE(m.Ignored);
  EXPECT_TRUE(m.Screenshots.empty());
  EXPECT_NE(json::encode(m).find("\"dependencies\":[]"), std::string::npos);

  // The comparison is case sensitive: lower-case "none" is kept as real text.
  a.UIChangeLog = "none";
  EXPECT_EQ(a.ToAddonMetadata().ChangeLog, "none");

  struct PageCase {
    const char* info;
    const char* url;
    const char* changelog;
  };
  // A page ending in ".htm" keeps its own address while its change log link switches to ".html". A
  // page without an extension gets ".html" in both.
  const PageCase pages[] = {
      {"https://e/downloads/info1-X.htm", "https://e/downloads/info1-X.htm", "https://e/downloads/info1-X.html#changelog"},
      {"https://e/downloads/info1-X", "https://e/downloads/info1-X.html", "https://e/downloads/info1-X.html#changelog"},
      {"https://e/downloads/info1-X.html", "https://e/downloads/info1-X.html",
       "https://e/downloads/info1-X.html#changelog"},
  };
  for (const auto& p : pages) {
    a.UIFileInfoURL = p.info;
    auto mm = a.ToAddonMetadata();
    EXPECT_EQ(mm.URL, p.url);
    EXPECT_EQ(mm.ChangeLogURL, p.changelog);
  }
}

TEST(EsouiMapCategory, ReplacesIdsRecursively) {
  // Conflicts are nested two deep, 53 holding 16 holding 99, so replacing only the first level
  // would not pass.
  domain::AddonMetadata m;
  m.Category = "53";
  domain::AddonMetadata c1;
  c1.Category = "16";
  domain::AddonMetadata c2;
  c2.Category = "99";
  c1.Conflicts.push_back(c2);
  m.Conflicts.push_back(c1);
  // Without a map the IDs stay as they are.
  esoui::mapCategory(m, nullptr);
  EXPECT_EQ(m.Category, "53");
  std::map<std::string, std::string> cats{{"53", "Libraries"}, {"16", "Maps"}};
  // 99 has no entry in the map, so the innermost record keeps its ID instead of losing its
  // category.
  esoui::mapCategory(m, &cats);
  EXPECT_EQ(m.Category, "Libraries");
  EXPECT_EQ(m.Conflicts[0].Category, "Maps");
  EXPECT_EQ(m.Conflicts[0].Conflicts[0].Category, "99");
}

TEST_F(EsouiProviderTest, NameProvidersCatalogAndCategories) {
  EXPECT_EQ(provider->Name(), "esoui");
  EXPECT_EQ(provider->GetProviders(), (std::vector<domain::ProviderInfo>{{"esoui", "ESOUI", false}}));

  auto cat = provider->GetCatalog({"velkor", "Velkor", false});  // the argument is ignored
  ASSERT_OK(cat);
  ASSERT_EQ(cat->size(), 3u);
  EXPECT_EQ((*cat)[0].ID, "1234");
  EXPECT_EQ((*cat)[0].Category, "Libraries");
  EXPECT_EQ((*cat)[1].Name, "Map Pins");
  EXPECT_EQ((*cat)[1].Category, "Map, Coords, Compasses");
  EXPECT_EQ((*cat)[2].Category, "Action Bar Mods");

  // The catalog call has already needed the categories, hence the ClearCache before asking again.
  // Names are trimmed, while the order and the repeated ID 53 are kept.
  fake.setCategories({{"53", "  Libraries "}, {"5", "Bars"}, {"53", "Libs"}});
  provider->ClearCache();
  auto cats = provider->GetCategories({});
  ASSERT_OK(cats);
  EXPECT_EQ(*cats, (std::vector<domain::Category>{{"53", "Libraries"}, {"5", "Bars"}, {"53", "Libs"}}));
}

TEST_F(EsouiProviderTest, CategoryFailuresOnlyFailGetCategories) {
  fake.setStatus(EP::CategoryList, 500);
  auto hits = provider->Search("foo bar", {});
  ASSERT_OK(hits);
  ASSERT_EQ(hits->size(), 1u);
  // With no category names to be had, the record carries the raw ID and the search still succeeds.
  EXPECT_EQ((*hits)[0].Category, "53");
  auto cat = provider->GetCatalog({});
  ASSERT_OK(cat);
  EXPECT_EQ((*cat)[1].Category, "16");
  auto cats = provider->GetCategories({});
  ASSERT_FALSE(cats);
  EXPECT_EQ(cats.error().message(), "failed to fetch categorylist: 500");

  fake.setStatus(EP::FileList, 500);
  // The calls above have read the file list successfully, so both the memory caches and the
  // provider's cache are emptied to force a new request.
  esoui::resetMemoryCachesForTesting();
  provider->ClearCache();
  auto r = provider->GetCatalog({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch filelist: 500");
  EXPECT_FALSE(provider->Search("foo", {}));
}

TEST_F(EsouiProviderTest, GetAddonCombinesDetailsAndScreenshots) {
  // The prefix is accepted on input and absent from the returned ID.
  auto m = provider->GetAddon("esoui:1234");
  ASSERT_OK(m);
  EXPECT_EQ(m->ID, "1234");
  EXPECT_EQ(m->Category, "Libraries");
  EXPECT_EQ(m->DownloadURL, fake.archiveURL("1234"));
  ASSERT_EQ(m->Screenshots.size(), 1u);
  EXPECT_EQ(m->Screenshots[0].URL, fake.webURL() + "/preview/pvw1234.png");

  // A failing page costs the screenshots, not the call.
  fake.setStatus(EP::Page, 500);
  // Asks for a different addon than before, so screenshots found by the first call cannot answer
  // for this one.
  auto n = provider->GetAddon("2000");
  ASSERT_OK(n);
  EXPECT_EQ(n->Name, "Map Pins");
  EXPECT_TRUE(n->Screenshots.empty());

  auto missing = provider->GetAddon("999");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "404 Not Found: addon not found");
}

TEST_F(EsouiProviderTest, ChangeLogAndDownload) {
  fake.addAddon({.id = "10", .name = "Logged", .author = "a", .version = "1", .changeLog = "1.0: first"});
  auto log = provider->GetChangeLog("10");
  ASSERT_OK(log);
  EXPECT_EQ(*log, "1.0: first");
  auto none = provider->GetChangeLog("1234");
  ASSERT_OK(none);
  // An addon without a change log gives an empty string, not an error; only the unknown ID below
  // fails.
  EXPECT_EQ(*none, "");
  EXPECT_EQ(provider->GetChangeLog("999").error().message(), "404 Not Found: addon not found");

  auto zip = provider->Download("1234");
  ASSERT_OK(zip);
  // ZIP archives begin with these two letters.
  EXPECT_EQ(zip->substr(0, 2), "PK");
}

TEST_F(EsouiProviderTest, GetUpdatesReportsProgressAndNewerEntries) {
  // Five cases in one list: 1.1 is behind 1.2, an entry has no ID, 2.0 equals 2.0, 555 is not on
  // the site, and 3.0.5 is behind 3.1. Only the first and the last are updates.
  std::vector<domain::Addon> list{installed("esoui:1234", "1.1", "Foo"), installed("", "1", "NoID"),
                                  installed("2000", "2.0", "Map"), installed("555", "0.1", "Unknown"),
                                  installed("3000", "3.0.5", "Quest")};
  std::vector<std::tuple<int, int, std::string>> calls;
  // The callback gets a position counted from 1, the total and the installed name. It is called
  // for the entry without an ID too, so the count reaches 5 of 5.
  auto ups = provider->GetUpdates(list, [&](int i, int n, const std::string& name) { calls.emplace_back(i, n, name); });
  ASSERT_OK(ups);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], std::make_tuple(1, 5, std::string("Foo")));
  EXPECT_EQ(calls[1], std::make_tuple(2, 5, std::string("NoID")));
  EXPECT_EQ(calls[4], std::make_tuple(5, 5, std::string("Quest")));
  ASSERT_EQ(ups->size(), 2u);
  EXPECT_EQ((*ups)[0].ID, "1234");  // no prefix
  EXPECT_EQ((*ups)[0].Version, "1.2");
  EXPECT_EQ((*ups)[0].Category, "Libraries");
  EXPECT_EQ((*ups)[1].ID, "3000");

  // Without a callback, and with nothing to update.
  auto none = provider->GetUpdates({installed("1234", "1.2")}, nullptr);
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());

  // A file list that cannot be read fails before any callback.
  fake.setStatus(EP::FileList, 500);
  provider->ClearCache();
  calls.clear();
  auto r = provider->GetUpdates(list, [&](int i, int n, const std::string& name) { calls.emplace_back(i, n, name); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch filelist: 500");
  EXPECT_TRUE(calls.empty());
}

TEST_F(EsouiProviderTest, GetUpdatesUsesTheLaterDuplicate) {
  // The installed 1.5 lies between the two entries for the same ID, so the result shows which one
  // was used: 2.0 gives an update named "A2", 1.0 gives none.
  fake.setFileListBody(R"([{"UID":"1","UIVersion":"1.0","UIName":"A"},{"UID":"1","UIVersion":"2.0","UIName":"A2"}])");
  auto ups = provider->GetUpdates({installed("1", "1.5")}, nullptr);
  ASSERT_OK(ups);
  ASSERT_EQ(ups->size(), 1u);
  EXPECT_EQ((*ups)[0].Name, "A2");
  // CheckUpdate walks to the first entry instead.
  auto one = provider->CheckUpdate(installed("1", "1.5"));
  ASSERT_OK(one);
  EXPECT_FALSE(one->has_value());
}

TEST_F(EsouiProviderTest, CheckUpdate) {
  auto noID = provider->CheckUpdate(installed("", "1"));
  ASSERT_OK(noID);
  EXPECT_FALSE(noID->has_value());
  // Must stay ahead of the other checks, since they request the file list. An empty ID is answered
  // without asking the site.
  EXPECT_EQ(fake.requests(EP::FileList), 0);

  auto up = provider->CheckUpdate(installed("esoui:1234", "1.0"));
  ASSERT_OK(up);
  ASSERT_TRUE(up->has_value());
  EXPECT_EQ((*up)->ID, "1234");
  EXPECT_EQ((*up)->Version, "1.2");
  EXPECT_EQ((*up)->Category, "Libraries");
  // GetAddon finds a screenshot for this same addon; an update check returns the record without
  // any.
  EXPECT_TRUE((*up)->Screenshots.empty());

  // "1.2.0" and the site's "1.2" are the same version, so nothing is offered.
  auto same = provider->CheckUpdate(installed("1234", "1.2.0"));
  ASSERT_OK(same);
  EXPECT_FALSE(same->has_value());
  auto unknown = provider->CheckUpdate(installed("42", "1"));
  ASSERT_OK(unknown);
  EXPECT_FALSE(unknown->has_value());

  fake.setStatus(EP::FileList, 500);
  provider->ClearCache();
  auto r = provider->CheckUpdate(installed("1234", "1.0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch filelist: 500");
}

}  // namespace
}  // namespace velkor::testing
