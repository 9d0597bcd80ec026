/*
 * Checks a registry-backed addon provider against a fake registry: id prefixes, metadata mapping,
 * search, update detection and archive verification. A test publishes addons in the fake, calls
 * the provider, which reads through a client it shares with the fixture, and compares the results,
 * error texts or request counts. The client caches what it has read, so a test that changes the
 * registry after a first read has to clear the cache before reading again. The download tests
 * extend the same fixture with a log file, because verification results are reported there as well
 * as in the return value.
 */
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "logger/logger.h"
#include "provider/velkor/sha256.h"
#include "provider/velkor/velkor.h"
#include "support/registry_env.h"
#include "support/test_support.h"

namespace velkor::registry {
namespace {

using domain::Addon;
using domain::AddonMetadata;
using testing::FakeRegistry;
using testing::FakeRegistryAddon;

// The author is built from a.name, since the name parameter has already been moved from. Tests
// change single fields of the result before they publish it.
FakeRegistryAddon addon(std::string id, std::string name, std::string version = "1.0.0") {
  FakeRegistryAddon a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.version = std::move(version);
  a.author = "Author of " + a.name;
  return a;
}

Addon installed(std::string id, std::string version, std::string name = "") {
  Addon a;
  a.Metadata.ID = std::move(id);
  a.Metadata.Version = std::move(version);
  // Falls back to a.Metadata.ID rather than id, which has been moved from by this point.
  a.Metadata.Name = name.empty() ? a.Metadata.ID : std::move(name);
  return a;
}

class RegistryProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes first so that it cannot undo the registry URL set below.
    testing::clearRegistryEnv(env);
    // The root counts as overridden, so a failing request is never retried
    // at the fallback and the counters stay simple.
    env.set("VELKOR_REGISTRY_URL", fake.rootURL());
    client = NewClient("", "", testing::overriddenSettings(fake));
    provider = NewVelkorProvider(client);
  }

  // Downloads go below the configuration folder.
  testing::TempHome home;
  // Members are destroyed in reverse order, so the provider and client go before the fake, the
  // environment and the home folder they work with.
  testing::ScopedEnv env;
  FakeRegistry fake;
  std::shared_ptr<Client> client;
  std::unique_ptr<VelkorProvider> provider;
};

// The prefix is matched with its exact case and its colon: "Velkor:foo" and "velkor-foo" both
// count as unprefixed. Cleaning strips a single prefix, so "velkor:velkor:foo" becomes
// "velkor:foo", and an empty id still gains a prefix.
TEST(RegistryIDs, PrefixIsAddedOnceAndRemovedOnce) {
  struct Case {
    std::string in, ensured, cleaned;
  } cases[] = {{"foo", "velkor:foo", "foo"},
               {"velkor:foo", "velkor:foo", "foo"},
               {"velkor:velkor:foo", "velkor:velkor:foo", "velkor:foo"},
               {"Velkor:foo", "velkor:Velkor:foo", "Velkor:foo"},
               {"", "velkor:", ""},
               {"velkor-foo", "velkor:velkor-foo", "velkor-foo"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ensureVelkorID(c.in), c.ensured) << c.in;
    EXPECT_EQ(cleanID(c.in), c.cleaned) << c.in;
  }
}

TEST_F(RegistryProvider, CatalogMapsIndexEntries) {
  auto foo = addon("foo", "Foo");
  foo.category = "Bags";
  foo.description = "Bag things";
  fake.addAddon(foo);
  fake.addAddon(addon("velkor:bar", "Bar", "2.0"));  // already prefixed: not prefixed twice

  // The values passed in do not narrow the result: both addons come back.
  auto cat = provider->GetCatalog({"esoui", "ignored"});
  ASSERT_OK(cat);
  // Has to be an ASSERT, because the entries are indexed below.
  ASSERT_EQ(cat->size(), 2u);
  const AddonMetadata& m = (*cat)[0];
  EXPECT_EQ(m.ID, "velkor:foo");
  EXPECT_EQ(m.Name, "Foo");
  EXPECT_EQ(m.Author, "Author of Foo");
  EXPECT_EQ(m.Description, "Bag things");
  EXPECT_EQ(m.Category, "Bags");
  EXPECT_EQ(m.Version, "1.0.0");
  EXPECT_EQ(m.URL, fake.rootURL() + "/foo/manifest.json");  // "addons/" left the path
  EXPECT_EQ(m.LastUpdated, 1765000000000);
  // Catalog entries carry a list that is present but empty, while GetAddon leaves it absent when
  // the version has no dependencies.
  ASSERT_TRUE(m.Dependencies.has_value());
  EXPECT_TRUE(m.Dependencies->empty());
  EXPECT_EQ(m.ProviderName, "velkor");
  // An index entry yields no download URL; GetAddon supplies one.
  EXPECT_TRUE(m.DownloadURL.empty());
  EXPECT_EQ((*cat)[1].ID, "velkor:bar");
  EXPECT_EQ((*cat)[1].Category, "");

  EXPECT_EQ(provider->GetProviders(), (std::vector<domain::ProviderInfo>{{"velkor", "Velkor", false}}));
  EXPECT_EQ(provider->Name(), "velkor");
}

// Matching is a substring test that ignores letter case. "UI" finds bagui through its id and
// quests through its description, and an empty query matches all four addons.
TEST_F(RegistryProvider, SearchMatchesNameIDOrDescriptionButNotAuthor) {
  auto a = addon("bagui", "Bags");
  fake.addAddon(a);
  a = addon("quests", "Quest Helper");
  a.description = "A better UI for quests";
  fake.addAddon(a);
  a = addon("mapper", "Mapper");
  a.author = "Guido";  // "ui" only in the author
  fake.addAddon(a);
  a = addon("lib", "LibStuff");
  fake.addAddon(a);

  auto ids = [](const std::vector<AddonMetadata>& v) {
    std::vector<std::string> out;
    for (const auto& m : v) out.push_back(m.ID);
    return out;
  };
  auto all = provider->Search("", {});
  ASSERT_OK(all);
  EXPECT_EQ(all->size(), 4u);
  auto ui = provider->Search("UI", {});
  ASSERT_OK(ui);
  EXPECT_EQ(ids(*ui), (std::vector<std::string>{"velkor:bagui", "velkor:quests"}));
  // The query is one text, not words.
  auto phrase = provider->Search("better ui", {});
  ASSERT_OK(phrase);
  EXPECT_EQ(ids(*phrase), std::vector<std::string>{"velkor:quests"});
  // Both words occur in the quests description, but in the other order, so the text as a whole is
  // not found.
  auto none = provider->Search("ui better", {});
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
}

// Search, GetCatalog and GetUpdates pass the index error on, but GetCategories succeeds with the
// single category Utility.
TEST_F(RegistryProvider, UnreadableIndex) {
  fake.putRoot("index.json", "down", 503);
  auto s = provider->Search("x", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "registry index returned status: 503");
  auto c = provider->GetCatalog({});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "registry index returned status: 503");
  auto cats = provider->GetCategories({});
  ASSERT_OK(cats);
  EXPECT_EQ(*cats, (std::vector<domain::Category>{{"Utility", "Utility"}}));
  int calls = 0;
  auto u = provider->GetUpdates({installed("velkor:x", "1")}, [&](int, int, const std::string&) { ++calls; });
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "registry index returned status: 503");
  // The index is read before the first addon is reported, so a failed read leaves the callback
  // uncalled.
  EXPECT_EQ(calls, 0);
}

TEST_F(RegistryProvider, CategoriesInIndexOrderWithoutDuplicates) {
  auto cats = provider->GetCategories({});
  ASSERT_OK(cats);
  // A readable index without addons gives an empty list, not the Utility fallback used when the
  // index cannot be read.
  EXPECT_TRUE(cats->empty());

  for (auto [id, cat] : std::vector<std::pair<std::string, std::string>>{
           {"a", "Maps"}, {"b", ""}, {"c", "Maps"}, {"d", "Utility"}, {"e", "Bags"}}) {
    auto a = addon(id, id);
    a.category = cat;
    fake.addAddon(a);
  }
  // The empty index from the first call is cached, and without this the new addons would stay
  // unseen.
  client->ClearCache();
  cats = provider->GetCategories({});
  ASSERT_OK(cats);
  // Categories keep the order of their first appearance: Maps, empty, Maps, Utility, Bags gives
  // Maps, Utility, Bags, with the empty one dropped.
  EXPECT_EQ(*cats, (std::vector<domain::Category>{{"Maps", "Maps"}, {"Utility", "Utility"}, {"Bags", "Bags"}}));
}

TEST_F(RegistryProvider, GetAddonWithAndWithoutVersionManifest) {
  auto foo = addon("foo", "Foo", "1.2.0");
  foo.category = "Bags";
  foo.changelog = "- fixed";
  // The first dependency names no provider and comes out as "esoui" in the structured list; the
  // second keeps the provider it names.
  foo.dependencies = {{"LibAddonMenu-2.0", "", "7", "", ">=34", false},
                      {"LibVelkor", "velkor", "libvelkor", "https://x/y", "", true}};
  std::string zip = fake.addAddon(foo);

  for (std::string id : {"velkor:foo", "foo"}) {
    auto m = provider->GetAddon(id);
    ASSERT_OK(m);
    EXPECT_EQ(m->ID, "velkor:foo");
    EXPECT_EQ(m->Version, "1.2.0");
    EXPECT_EQ(m->Category, "Bags");
    EXPECT_EQ(m->DownloadURL, fake.rootURL() + "/foo/1.2.0/foo.zip");
    EXPECT_EQ(m->URL, fake.rootURL() + "/foo/manifest.json");
    EXPECT_EQ(m->SHA256, sha256Hex(zip));
    EXPECT_EQ(m->ChangeLog, "- fixed");
    EXPECT_EQ(m->LastUpdated, 1765000100000);  // the release date
    // The plain list holds only the names; ids, version constraints and the optional flag are
    // found in StructuredDeps.
    EXPECT_EQ(m->Dependencies, (std::vector<std::string>{"LibAddonMenu-2.0", "LibVelkor"}));
    EXPECT_EQ(m->StructuredDeps,
              (std::vector<domain::AddonDependency>{{"LibAddonMenu-2.0", "esoui", "7", "", ">=34", false},
                                                    {"LibVelkor", "velkor", "libvelkor", "https://x/y", "", true}}));
    EXPECT_EQ(m->ProviderName, "velkor");
  }
  auto log = provider->GetChangeLog("velkor:foo");
  ASSERT_OK(log);
  EXPECT_EQ(*log, "- fixed");

  // No version manifest: the manifest's own time, no change log, no dependencies.
  auto bare = addon("bare", "Bare");
  bare.withVersionManifest = false;
  // Set although there is no version manifest, so the checks below show that the dependencies come
  // from that manifest alone.
  bare.dependencies = foo.dependencies;
  fake.addAddon(bare);
  auto m = provider->GetAddon("velkor:bare");
  ASSERT_OK(m);
  EXPECT_EQ(m->LastUpdated, 1765000000000);
  EXPECT_EQ(m->ChangeLog, "");
  EXPECT_FALSE(m->Dependencies.has_value());
  EXPECT_TRUE(m->StructuredDeps.empty());
  // The digest does not depend on the version manifest, so such an addon can still be verified.
  EXPECT_FALSE(m->SHA256.empty());

  // A version manifest without dependencies leaves both lists absent.
  fake.addAddon(addon("nodeps", "NoDeps"));
  m = provider->GetAddon("velkor:nodeps");
  ASSERT_OK(m);
  EXPECT_EQ(m->LastUpdated, 1765000100000);
  EXPECT_FALSE(m->Dependencies.has_value());
  EXPECT_TRUE(m->StructuredDeps.empty());

  // No versions at all.
  auto empty = addon("empty", "Empty");
  empty.noVersions = true;
  fake.addAddon(empty);
  m = provider->GetAddon("velkor:empty");
  ASSERT_OK(m);
  // With no archive path to append, the URL is the root and a slash. A non-empty DownloadURL is
  // therefore no sign that an archive exists; Download reports such an addon as having no
  // versions.
  EXPECT_EQ(m->DownloadURL, fake.rootURL() + "/");
  EXPECT_EQ(m->SHA256, "");
  EXPECT_EQ(m->LastUpdated, 1765000000000);

  auto missing = provider->GetAddon("velkor:missing");
  ASSERT_FALSE(missing);
  // The message carries the id without its prefix.
  EXPECT_EQ(missing.error().message(), "addon manifest for missing returned status: 404");
  EXPECT_FALSE(provider->GetChangeLog("velkor:missing"));
}

class RegistryDownload : public RegistryProvider {
 protected:
  void SetUp() override {
    // The base fixture must run first, as it creates the client and provider the tests use.
    RegistryProvider::SetUp();
    ASSERT_OK(logger::InitLogger(true, (dir / "velkor.log").string(), "text", "info"));
  }
  // Runs before the members are destroyed, so the logger is switched away from the file while its
  // folder still exists.
  void TearDown() override { (void)logger::InitLogger(false, "", "", ""); }
  // Reads the whole file on each call, so entries from earlier steps of the same test are
  // included.
  std::string logText() { return testing::readFile(dir / "velkor.log"); }
  testing::TempDir dir;
};

TEST_F(RegistryDownload, VerifiedInEitherLetterCase) {
  std::string lower = fake.addAddon(addon("foo", "Foo"));
  auto up = addon("upper", "Upper");
  up.upperCaseSHA = true;
  std::string upper = fake.addAddon(up);

  auto bytes = provider->Download("velkor:foo");
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes, lower);
  bytes = provider->Download("velkor:upper");
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes, upper);
  EXPECT_NE(logText().find("SHA-256 verified successfully for addon velkor:upper: " + sha256Hex(upper)),
            std::string::npos);
}

TEST_F(RegistryDownload, MismatchIsRefusedAndLogged) {
  // As long as a real SHA-256 in hex, so the refusal comes from the content and not the length.
  const std::string wrong = std::string(64, 'a');
  auto bad = addon("bad", "Bad");
  bad.publishedSHA256 = wrong;
  std::string zip = fake.addAddon(bad);

  auto r = provider->Download("velkor:bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "SHA-256 verification failed for downloaded archive");
  EXPECT_NE(logText().find("level=error msg=\"SHA-256 verification failed for addon velkor:bad. Expected: " + wrong +
                           ", Got: " + sha256Hex(zip)),
            std::string::npos)
      << logText();

  // An empty published digest never matches; nor does a truncated one.
  for (std::string published : {std::string(" "), sha256Hex(zip).substr(0, 63), sha256Hex(zip) + "0"}) {
    auto a = addon("odd", "Odd");
    a.publishedSHA256 = published;
    fake.addAddon(a);
    // The same id is published again on each pass, so cached answers from the previous pass must
    // go.
    client->ClearCache();
    auto o = provider->Download("velkor:odd");
    ASSERT_FALSE(o) << published;
    EXPECT_EQ(o.error().message(), "SHA-256 verification failed for downloaded archive");
  }
  // Written by hand and pointed at the archive already stored for bad, so the download succeeds
  // and the digest check decides.
  fake.putRoot("blank/manifest.json",
               R"({"id":"blank","versions":[{"archive_url":"bad/1.0.0/bad.zip","sha256":""}]})");
  auto o = provider->Download("velkor:blank");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "SHA-256 verification failed for downloaded archive");
}

// The digest is taken of the downloaded file, which is what gets installed:
// only a file whose digest matches is handed out, any other is deleted.
TEST_F(RegistryDownload, ArchiveFileIsKeptOnlyWhenItsDigestMatches) {
  const std::string zip = fake.addAddon(addon("foo", "Foo"));
  const std::string archivePath = "foo/1.0.0/foo.zip";
  std::string upper = sha256Hex(zip);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string label, served, published;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"right digest", zip, sha256Hex(zip), true},
      {"right digest in capitals", zip, upper, true},
      {"wrong digest", zip, std::string(64, 'a'), false},
      {"truncated archive", zip.substr(0, zip.size() - 40), sha256Hex(zip), false},
      {"empty body", "", sha256Hex(zip), false},
  };
  const auto downloads = provider::GetProviderCacheDir("velkor") / "downloads";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto a = addon("foo", "Foo");
    a.publishedSHA256 = c.published;
    fake.addAddon(a);
    // Must follow addAddon, which stores the intact archive under this path; here it is replaced
    // by the body to serve.
    fake.putRoot(archivePath, c.served);
    client->ClearCache();
    {
      // The inner scope ends the life of the returned file before the folder is checked.
      auto file = provider->DownloadArchive("velkor:foo");
      if (c.verified) {
        ASSERT_OK(file);
        EXPECT_EQ(testing::readFile(file->path()), c.served);
        EXPECT_EQ(file->path().parent_path(), downloads);
      } else {
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().message(), "SHA-256 verification failed for downloaded archive");
        // The log grows across the cases, but the three refused bodies differ, so each digest
        // searched for belongs to its own case.
        EXPECT_NE(logText().find("Got: " + sha256Hex(c.served)), std::string::npos);
      }
    }
    // Holds for verified files too: the returned object removes its file when destroyed, so a
    // caller must keep it alive while using the path.
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
  }
}

TEST_F(RegistryDownload, FailuresBeforeTheArchive) {
  auto none = addon("none", "None");
  none.noVersions = true;
  fake.addAddon(none);
  auto r = provider->Download("velkor:none");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no versions available for addon: velkor:none");

  fake.addAddon(addon("gone", "Gone"));
  // The manifest still lists the version, so only the archive request fails.
  fake.removeRoot("gone/1.0.0/gone.zip");
  r = provider->Download("velkor:gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download archive returned status: 404");

  // Counting from zero lets the empty request list below prove that the id is rejected before
  // anything is sent.
  fake.resetCounters();
  r = provider->Download("velkor:../index.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::InvalidArgument));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RegistryProvider, GetUpdatesComparesVersionTextsOfPrefixedIDs) {
  fake.addAddon(addon("foo", "Foo", "1.9"));        // installed 2.0: any difference counts
  fake.addAddon(addon("same", "Same", "3.1"));      // up to date
  fake.addAddon(addon("plain", "Plain", "5.0"));    // installed without prefix: never matches
  fake.addAddon(addon("broken", "Broken", "2.0"));  // details unreadable: dropped silently
  // The index still offers 2.0, so the addon counts as outdated and only fetching its details
  // fails.
  fake.removeRoot("broken/manifest.json");
  fake.addAddon(addon("dup", "Dup", "1.0"));
  // A later duplicate in the index wins.
  auto index = nlohmann::ordered_json::parse(fake.indexBody());
  auto dup = index["addons"].back();
  // Prefixed and bare ids end up as the same key. Installed is 1.0, equal to the first entry, so
  // an update appears only if the later 1.1 is used.
  dup["id"] = "velkor:dup";
  dup["latest_version"] = "1.1";
  index["addons"].push_back(dup);
  fake.putRoot("index.json", index.dump());

  std::vector<Addon> list = {installed("velkor:foo", "2.0", "Foo"),     installed("velkor:same", "3.1", "Same"),
                             installed("plain", "1.0", "Plain"),        installed("velkor:broken", "1.0", "Broken"),
                             installed("velkor:unknown", "1.0", "Unk"), installed("velkor:dup", "1.0", "Dup")};
  std::vector<std::tuple<int, int, std::string>> progress;
  auto u = provider->GetUpdates(list, [&](int i, int n, const std::string& name) { progress.emplace_back(i, n, name); });
  ASSERT_OK(u);
  ASSERT_EQ(u->size(), 2u);
  EXPECT_EQ((*u)[0].ID, "velkor:foo");
  EXPECT_EQ((*u)[0].Version, "1.9");
  EXPECT_EQ((*u)[1].ID, "velkor:dup");
  // Progress counts from 1 and covers all installed addons, including those that yield no update.
  EXPECT_EQ(progress, (std::vector<std::tuple<int, int, std::string>>{
                          {1, 6, "Foo"}, {2, 6, "Same"}, {3, 6, "Plain"}, {4, 6, "Broken"}, {5, 6, "Unk"}, {6, 6, "Dup"}}));

  // Without a callback.
  ASSERT_OK(provider->GetUpdates(list, nullptr));
}

TEST_F(RegistryProvider, CheckUpdateUsesTheBareID) {
  fake.addAddon(addon("plain", "Plain", "5.0"));
  auto r = provider->CheckUpdate(installed("plain", "1.0"));  // no prefix: still found
  ASSERT_OK(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->ID, "velkor:plain");
  EXPECT_EQ((*r)->Version, "5.0");

  r = provider->CheckUpdate(installed("velkor:plain", "5.0"));
  ASSERT_OK(r);
  EXPECT_FALSE(r->has_value());

  // An unknown addon is an error here, whereas GetUpdates passes over ids the index does not list.
  r = provider->CheckUpdate(installed("velkor:missing", "1.0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "addon manifest for missing returned status: 404");
}

TEST_F(RegistryProvider, ClearCacheReachesTheClient) {
  fake.addAddon(addon("foo", "Foo"));
  ASSERT_OK(provider->GetCatalog({}));
  ASSERT_OK(provider->GetCatalog({}));
  // Two catalog calls cost one request, as the second is answered from the cache.
  EXPECT_EQ(fake.count("root", "index.json"), 1);
  provider->ClearCache();
  ASSERT_OK(provider->GetCatalog({}));
  EXPECT_EQ(fake.count("root", "index.json"), 2);
}

}  // namespace
}  // namespace velkor::registry
