#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/json.h"
#include "buildconfig/addons_url.h"
#include "logger/logger.h"
#include "provider/velkor/client.h"
#include "provider/velkor/sha256.h"
#include "store/zip_archive.h"
#include "support/registry_env.h"
#include "support/test_support.h"

namespace velkor::registry {
namespace {

using namespace std::chrono_literals;
using testing::FakeRegistry;
using testing::FakeRegistryAddon;
using testing::kAppKey;
using testing::kKeyID;

// A port nobody listens on: connections are refused at once.
const std::string kDeadRoot = "http://127.0.0.1:1/velkor-addons";
// Body limit of the documents fetched through get() directly.
constexpr size_t kDocumentLimit = 1 << 20;

// Shared set-up for the client tests: one fake registry holding the addon "foo" at version 1.2.0.
// Each test gets its own instance, so failures, expired tokens and replaced documents in the fake
// do not reach the next test.
class RegistryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any client exists: a registry or B2 variable set on the machine that runs the
    // tests would otherwise change the root, the mode or the keys.
    testing::clearRegistryEnv(env);
    FakeRegistryAddon foo;
    foo.id = "foo";
    foo.name = "Foo";
    foo.author = "Someone";
    foo.description = "A UI addon";
    foo.category = "Bags";
    foo.version = "1.2.0";
    foo.changelog = "Fixed things";
    // The two dependencies fill different fields: the first has a version requirement but no
    // provider, the second is optional and has a provider and an address.
    // ManifestsDecodeAndExpireIndependently compares both in full, so a field swapped in decoding
    // shows up.
    foo.dependencies = {{"LibAddonMenu-2.0", "", "7", "", ">=34", false},
                        {"LibVelkor", "velkor", "libvelkor", "https://x/y", "", true}};
    // The archive bytes of the addon are kept because later tests compare downloads with them and
    // derive the expected SHA-256, the expected size and the size limits from them.
    fooZip = fake.addAddon(foo);
  }

  // Downloads go below the configuration folder.
  testing::TempHome home;
  testing::ScopedEnv env;
  FakeRegistry fake;
  // Tests about cache age pass its address to the settings and advance it by hand, so five minutes
  // pass without waiting. The other tests leave it out.
  testing::ManualClock clock;
  std::string fooZip;
};

// ---- build settings ----

TEST(RegistryBuildConfig, DefaultsKeepTheirPaths) {
  // The endings are checked and the hosts are left open. The endings matter for addresses:
  // GetURLTable shows that a root ending in "/velkor-addons" or "/addons" drops a leading
  // "addons/" from the path.
  EXPECT_TRUE(buildconfig::CloudflareAddonsURL.ends_with("/velkor-addons"));
  EXPECT_TRUE(buildconfig::B2AddonsURL.ends_with("/file/velkor-addons"));
  EXPECT_TRUE(buildconfig::FallbackAddonsURL.ends_with("/addons"));
  EXPECT_TRUE(buildconfig::B2AuthorizeURL.ends_with("/b2api/v3/b2_authorize_account"));
}

// The variable and the build value treat unknown words in opposite ways. With the variable unset,
// just "b2-direct" turns CDN mode off, so a build value of "other" still means CDN. A variable
// that is set to some word wins over the build, and there just the exact "cloudflare" means CDN:
// "Cloudflare" and "anything" both give direct mode.
TEST(RegistryBuildConfig, UpdateModeTable) {
  struct Case {
    std::optional<std::string> env;
    std::string build;
    bool cdn;
  } cases[] = {
      {std::nullopt, "cloudflare", true}, {std::nullopt, "b2-direct", false}, {std::nullopt, "", true},
      {std::nullopt, "other", true},      {"", "b2-direct", false},           {"cloudflare", "b2-direct", true},
      {"b2-direct", "cloudflare", false}, {"Cloudflare", "cloudflare", false}, {"anything", "cloudflare", false},
  };
  for (const auto& c : cases) {
    // A new environment guard for each row, so that a row starts without the value set by the row
    // before it.
    testing::ScopedEnv env;
    env.set("VELKOR_UPDATE_MODE", c.env);
    EXPECT_EQ(buildconfig::IsCloudflareCDN(c.build), c.cdn)
        << "env=" << c.env.value_or("(unset)") << " build=" << c.build;
  }
}

// GetAddonsURL follows the mode fixed at build time. The test sets the variable to the opposite of
// that mode, so a function that read the environment would return the other address and fail. The
// authorisation address behaves differently: there the variable does take over.
TEST(RegistryBuildConfig, EnvironmentDoesNotMoveTheDefaultRoot) {
  testing::ScopedEnv env;
  env.set("VELKOR_REGISTRY_URL", "http://elsewhere/velkor-addons");
  env.set("VELKOR_UPDATE_MODE", buildconfig::UpdateMode == "b2-direct" ? "cloudflare" : "b2-direct");
  EXPECT_EQ(buildconfig::GetAddonsURL(), buildconfig::UpdateMode == "b2-direct" ? buildconfig::B2AddonsURL
                                                                               : buildconfig::CloudflareAddonsURL);
  env.set("VELKOR_B2_AUTH_URL", std::nullopt);
  EXPECT_EQ(buildconfig::GetB2AuthorizeURL(), buildconfig::B2AuthorizeURL);
  env.set("VELKOR_B2_AUTH_URL", "http://127.0.0.1:9/auth");
  EXPECT_EQ(buildconfig::GetB2AuthorizeURL(), "http://127.0.0.1:9/auth");
}

// ---- roots and addresses ----

TEST_F(RegistryClient, RootComesFromEnvironmentOrUpdateMode) {
  // With the variable cleared by the set-up, the root comes from the settings, here the fake's own
  // address.
  auto c = NewClient("", "", testing::cdnSettings(fake));
  EXPECT_EQ(c->baseURL(), fake.rootURL());

  auto s = testing::cdnSettings(fake);
  s.b2AddonsURL = "http://b2.example/file/velkor-addons/";
  // The mode in the settings selects which of the two built-in roots is used. The slash at the end
  // of the B2 address is cut off, so that joining a path does not double it.
  s.updateMode = "b2-direct";
  EXPECT_EQ(NewClient("", "", s)->baseURL(), "http://b2.example/file/velkor-addons");

  // The override beats the B2 root that the same settings gave a moment ago.
  env.set("VELKOR_REGISTRY_URL", "http://override.example/velkor-addons//");
  EXPECT_EQ(NewClient("", "", s)->baseURL(), "http://override.example/velkor-addons/");  // one "/" removed
  env.set("VELKOR_REGISTRY_URL", "");
  EXPECT_EQ(NewClient("", "", testing::cdnSettings(fake))->baseURL(), fake.rootURL());
}

TEST_F(RegistryClient, GetURLTable) {
  struct Case {
    std::string root, path, want;
  } cases[] = {
      {"http://h/velkor-addons", "addons/foo/manifest.json", "http://h/velkor-addons/foo/manifest.json"},
      {"http://h/velkor-addons", "/addons/foo/manifest.json", "http://h/velkor-addons/foo/manifest.json"},
      {"http://h/velkor-addons", "foo/manifest.json", "http://h/velkor-addons/foo/manifest.json"},
      {"http://h/velkor-addons/", "addons/foo/manifest.json", "http://h/velkor-addons/foo/manifest.json"},
      {"http://h/addons", "addons/foo.zip", "http://h/addons/foo.zip"},
      {"http://h/mirror", "addons/foo.zip", "http://h/mirror/addons/foo.zip"},
      {"http://h/velkor-addons", "x/addons/foo.zip", "http://h/velkor-addons/x/addons/foo.zip"},
      {"http://h/velkor-addons", "//foo", "http://h/velkor-addons//foo"},
      {"http://h/velkor-addons", "", "http://h/velkor-addons/"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv e;
    e.set("VELKOR_REGISTRY_URL", c.root);
    EXPECT_EQ(NewClient("", "", testing::cdnSettings(fake))->getURL(c.path), c.want) << c.root << " + " << c.path;
  }
}

// ---- index ----

TEST_F(RegistryClient, FetchIndexDecodesAndCachesForFiveMinutes) {
  auto c = NewClient("", "", testing::cdnSettings(fake, &clock));
  auto idx = c->FetchIndex();
  ASSERT_OK(idx);
  ASSERT_EQ((*idx)->Addons.size(), 1u);
  const auto& a = (*idx)->Addons[0];
  EXPECT_EQ(a.ID, "foo");
  EXPECT_EQ(a.Name, "Foo");
  EXPECT_EQ(a.Author, "Someone");
  EXPECT_EQ(a.Category, "Bags");
  EXPECT_EQ(a.LatestVersion, "1.2.0");
  EXPECT_EQ(a.LastUpdated, 1765000000000);
  EXPECT_EQ(a.ManifestURL, "addons/foo/manifest.json");
  // The index carries its update time as text, while the addon manifest has a number of the same
  // name; JSONForms checks that a number is refused here.
  EXPECT_EQ((*idx)->UpdatedAt, "2026-12-01T10:00:00Z");

  // One second short of the lifetime, so this fetch is answered from the cache and the request
  // count stays at 1.
  clock.advance(4min + 59s);
  auto again = c->FetchIndex();
  ASSERT_OK(again);
  EXPECT_EQ(again->get(), idx->get());  // the cached document itself
  EXPECT_EQ(fake.count("root", "index.json"), 1);

  // Now the index is exactly 5 minutes old, and that already counts as expired: the limit itself
  // is outside the lifetime.
  clock.advance(1s);
  ASSERT_OK(c->FetchIndex());
  EXPECT_EQ(fake.count("root", "index.json"), 2);

  // Clearing forces a request although the copy fetched just before has an age of zero.
  c->ClearCache();
  ASSERT_OK(c->FetchIndex());
  EXPECT_EQ(fake.count("root", "index.json"), 3);
}

// Eight threads ask a client with an empty cache at the same time. All must succeed with one
// request between them, so callers that arrive during the first fetch have to wait for its result
// instead of starting their own.
TEST_F(RegistryClient, ConcurrentFetchIndexMakesOneRequest) {
  auto c = NewClient("", "", testing::cdnSettings(fake));
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (c->FetchIndex()) ++ok;
    });
  }
  // Destroying the jthreads joins them; the counters are final just after this.
  threads.clear();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(fake.count("root", "index.json"), 1);
}

// The same client is used for the first three failures. Each call sees the document as replaced
// just before, so a failed fetch must not be remembered as an answer.
TEST_F(RegistryClient, FetchIndexErrors) {
  env.set("VELKOR_REGISTRY_URL", fake.rootURL());  // overridden root: no fallback

  fake.putRoot("index.json", "nope", 404);
  auto c = NewClient("", "", testing::overriddenSettings(fake));
  auto r = c->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry index returned status: 404");

  fake.putRoot("index.json", "{not json", 200);
  r = c->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to decode registry index: ")) << r.error().message();
  EXPECT_TRUE(r.error().is(ErrorKind::Parse));

  // Valid JSON of the wrong shape is reported with the same prefix as broken JSON, so callers see
  // one kind of decoding failure.
  fake.putRoot("index.json", R"({"addons":"not a list"})", 200);
  r = c->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to decode registry index: ")) << r.error().message();

  env.set("VELKOR_REGISTRY_URL", kDeadRoot);
  r = NewClient("", "", testing::overriddenSettings(fake))->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to fetch registry index: ")) << r.error().message();
  // The outer error adds the context to the message and keeps the transport error as its cause.
  // Code that wants to know whether the network failed has to look at the cause.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_TRUE(r.error().cause()->is(ErrorKind::Network));

  EXPECT_EQ(fake.count("fallback"), 0);
}

// ---- the CDN fallback ----

TEST_F(RegistryClient, FallbackIsTriedOnceForTheBuiltInRoot) {
  // The root fails for every path, while the fallback gets just the index. That is why the index
  // succeeds below and the manifest ends in a 404 from the fallback.
  fake.failRoot(404);
  fake.putFallback("index.json", fake.indexBody());
  auto c = NewClient("", "", testing::cdnSettings(fake));
  auto idx = c->FetchIndex();
  ASSERT_OK(idx);
  EXPECT_EQ((*idx)->Addons.size(), 1u);
  EXPECT_EQ(fake.count("root", "index.json"), 1);
  EXPECT_EQ(fake.count("fallback", "index.json"), 1);

  // The fallback answers whatever its status; "addons/" leaves the path.
  auto resp = c->get("/addons/foo/manifest.json", kDocumentLimit);
  // For get() an answer with a bad status is still a result; turning the status into an error is
  // left to the Fetch methods.
  ASSERT_OK(resp);
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(fake.count("fallback", "foo/manifest.json"), 1);
}

// No document is put on the fallback, so it answers 404. The round with 500 at the root is the
// telling one: a message with 404 can then come just from the fallback.
TEST_F(RegistryClient, FallbackStatusIsReportedWhenBothFail) {
  for (int rootStatus : {404, 500}) {
    // Counts are per round; without this the second round would find two requests to each tree.
    fake.resetCounters();
    fake.failRoot(rootStatus);
    auto r = NewClient("", "", testing::cdnSettings(fake))->FetchIndex();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "registry index returned status: 404");  // the fallback's answer
    EXPECT_EQ(fake.count("root"), 1);
    EXPECT_EQ(fake.count("fallback", "index.json"), 1);
    // One request to each tree and nothing more: neither side is tried a second time.
    EXPECT_EQ(fake.requests().size(), 2u);
  }
}

TEST_F(RegistryClient, FallbackAfterTransportErrorAndFirstResultWhenFallbackIsDown) {
  auto s = testing::cdnSettings(fake);
  s.cloudflareAddonsURL = kDeadRoot;  // the built-in root is down
  fake.putFallback("index.json", fake.indexBody());
  ASSERT_OK(NewClient("", "", s)->FetchIndex());
  EXPECT_EQ(fake.count("fallback", "index.json"), 1);

  // Fallback unreachable: the first answer (a 503 here) is what the caller sees.
  fake.failRoot(503);
  // Built afresh because the settings above still point the built-in root at the dead port, and
  // this case needs a root that answers.
  s = testing::cdnSettings(fake);
  s.fallbackAddonsURL = "http://127.0.0.1:1/addons";
  auto r = NewClient("", "", s)->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry index returned status: 503");

  // Both unreachable: the first transport error.
  s.cloudflareAddonsURL = kDeadRoot;
  // The root now points at the dead port as well, so there is no answer to hand on, just two
  // transport errors.
  r = NewClient("", "", s)->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to fetch registry index: ")) << r.error().message();
}

TEST_F(RegistryClient, NoFallbackWithOverriddenRootOrOutsideCDNMode) {
  fake.failRoot(404);
  // The fallback is stocked on purpose: if a client asked it by mistake, the fetch would succeed
  // and the ASSERT_FALSE below would catch it, besides the count at the end.
  fake.putFallback("index.json", fake.indexBody());

  // Spelled differently from the root in the settings, so the override cannot be mistaken for the
  // built-in address by comparing the two.
  env.set("VELKOR_REGISTRY_URL", fake.rootURL() + "/../velkor-addons");
  auto r = NewClient("", "", testing::cdnSettings(fake))->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry index returned status: 404");

  env.set("VELKOR_REGISTRY_URL", std::nullopt);
  env.set("VELKOR_UPDATE_MODE", "b2-direct");  // direct mode without keys
  r = NewClient("", "", testing::cdnSettings(fake))->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry index returned status: 404");

  EXPECT_EQ(fake.count("fallback"), 0);
  EXPECT_EQ(fake.count("auth"), 0);
}

// ---- direct B2 access ----

TEST_F(RegistryClient, DirectModeWithoutKeysGoesUnauthenticatedToTheRoot) {
  // The build says CDN, the environment says direct; the root still follows the build.
  env.set("VELKOR_UPDATE_MODE", "b2-direct");
  auto c = NewClient("", "", testing::cdnSettings(fake));
  EXPECT_EQ(c->baseURL(), fake.rootURL());
  ASSERT_OK(c->FetchIndex());
  auto reqs = fake.requests();
  // A single request also shows that no authorisation was attempted before it.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].tree, "root");
  EXPECT_EQ(reqs[0].authorization, "");
}

TEST_F(RegistryClient, CDNModeWithKeysNeverAuthorises) {
  auto c = NewClient(kKeyID, kAppKey, testing::cdnSettings(fake));
  ASSERT_OK(c->FetchIndex());
  // In direct mode a 401 leads to a new authorisation. Here it must not, even though the client
  // was given keys.
  fake.failRoot(401);
  (void)c->get("foo/manifest.json", kDocumentLimit);
  EXPECT_EQ(fake.count("auth"), 0);
  for (const auto& r : fake.requests()) EXPECT_EQ(r.authorization, "") << r.tree << " " << r.path;
}

// Expected traffic is one authorisation, then index, manifest and index again after the cache was
// cleared: four requests with one token. The authorisation itself uses HTTP basic authentication;
// the documents get the token alone, without a scheme word such as "Bearer" in front.
TEST_F(RegistryClient, DirectModeAuthorisesOnceAndSendsTheBareToken) {
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  ASSERT_OK(c->FetchIndex());
  ASSERT_OK(c->FetchAddonManifest("foo"));
  c->ClearCache();  // the token survives
  ASSERT_OK(c->FetchIndex());

  EXPECT_EQ(fake.count("auth"), 1);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].tree, "auth");
  // httplib returns a pair of header name and value, and the second part is the value the fake
  // recorded.
  EXPECT_EQ(reqs[0].authorization, httplib::make_basic_authentication_header(kKeyID, kAppKey).second);
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].tree, "b2");
    EXPECT_EQ(reqs[i].authorization, "token-1");
    EXPECT_EQ(reqs[i].status, 200);
  }
  EXPECT_EQ(reqs[2].path, "foo/manifest.json");
  EXPECT_EQ(fake.count("root"), 0);

  // Authorised addresses keep "addons/" and lose one leading "/".
  fake.putRoot("addons/x.json", "{}");
  // The leading slash goes but "addons/" stays, unlike in getURL, since the fake counts the
  // request as "addons/x.json". Code that builds paths for both modes has to allow for this
  // difference.
  auto r = c->get("/addons/x.json", kDocumentLimit);
  ASSERT_OK(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fake.count("b2", "addons/x.json"), 1);
}

// The bucket name is looked up in order: B2_ADDON_BUCKET_NAME, then B2_BUCKET_NAME, then the
// built-in "velkor-addons". With "mine" and "other" both set, "mine" is used.
TEST_F(RegistryClient, DirectModeTakesKeysAndBucketFromTheEnvironment) {
  env.set("B2_READ_KEY_ID", kKeyID);
  env.set("B2_READ_APP_KEY", kAppKey);
  struct Case {
    std::optional<std::string> addonBucket, bucket;
    std::string want;
  } cases[] = {{std::nullopt, std::nullopt, "velkor-addons"},
               {std::nullopt, "other", "other"},
               {"mine", "other", "mine"},
               {"", "other", "other"}};
  for (const auto& cs : cases) {
    env.set("B2_ADDON_BUCKET_NAME", cs.addonBucket);
    env.set("B2_BUCKET_NAME", cs.bucket);
    fake.setBucket(cs.want);
    auto c = NewClient("", "", testing::directSettings(fake));
    EXPECT_OK(c->FetchIndex());
  }
  EXPECT_EQ(fake.count("b2"), 4);
  // Each of the four rows builds its own client, and a token belongs to one client, so each row
  // authorises once.
  EXPECT_EQ(fake.count("auth"), 4);
}

TEST_F(RegistryClient, ExpiredTokenCausesExactlyOneReauthorisation) {
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  ASSERT_OK(c->FetchIndex());
  fake.expireToken();
  // This also empties the list behind requests(). Otherwise the authorisation and the index fetch
  // from above would stand in front, and the list would hold five entries instead of three.
  fake.resetCounters();

  auto m = c->FetchAddonManifest("foo");
  ASSERT_OK(m);
  EXPECT_EQ((*m)->ID, "foo");
  auto reqs = fake.requests();
  // The order is the point: the old token is refused with 401, one authorisation follows, then the
  // same document is asked for again with the second token. The caller sees just the final
  // success.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].tree, "b2");
  EXPECT_EQ(reqs[0].status, 401);
  EXPECT_EQ(reqs[1].tree, "auth");
  EXPECT_EQ(reqs[2].tree, "b2");
  EXPECT_EQ(reqs[2].authorization, "token-2");
  EXPECT_EQ(reqs[2].status, 200);
}

TEST_F(RegistryClient, SecondRefusalIsReturnedAndForbiddenAlsoReauthorises) {
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  // Authorising still works but every token is refused. The traffic is authorise, 401, authorise,
  // 401, and then the client gives up, which makes two requests of each kind instead of an endless
  // loop.
  fake.refuseAllTokens(true);
  auto r = c->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "registry index returned status: 401");
  EXPECT_EQ(fake.count("auth"), 2);
  EXPECT_EQ(fake.count("b2"), 2);
  EXPECT_EQ(fake.count("fallback"), 0);

  fake.refuseAllTokens(false);
  fake.resetCounters();
  // The client already holds a token from the first half, so its first request goes straight to
  // the document. The 403 leads to one new authorisation and one repeat: one "auth" and two "b2"
  // requests.
  fake.putRoot("foo/1.2.0/manifest.json", "{}", 403);
  auto v = c->FetchVersionManifest("foo/1.2.0/manifest.json");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "version manifest returned status: 403");
  EXPECT_EQ(fake.count("auth"), 1);
  EXPECT_EQ(fake.count("b2"), 2);
}

TEST_F(RegistryClient, AuthorisationFailures) {
  // The fake now expects other keys than the client has, so the authorisation is refused and no
  // document is requested.
  fake.setB2Keys("other-id", "other-key");
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  auto r = c->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to fetch registry index: failed to authorize B2 for addons: status 401");
  EXPECT_EQ(fake.count("b2"), 0);

  fake.setB2Keys(kKeyID, kAppKey);
  fake.setAuthBody("<html>");
  // Called directly, authorizeB2 returns its own error without the prefix that FetchIndex puts in
  // front.
  auto a = c->authorizeB2();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(ErrorKind::Parse)) << a.error().message();

  // Transport errors come back as they are; the environment moves the address.
  env.set("VELKOR_B2_AUTH_URL", "http://127.0.0.1:1/b2api/v3/b2_authorize_account");
  // The client was built before the variable changed, so the authorisation address must be looked
  // up at the time of the call, not when the client is created.
  a = c->authorizeB2();
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(ErrorKind::Network)) << a.error().message();

  // Without a key pair nothing happens at all.
  EXPECT_OK(NewClient("", kAppKey, testing::directSettings(fake))->authorizeB2());
  // Two authorisations reached the fake: the one with the wrong keys and the one answered with
  // "<html>". The call to the dead port and the one without a key pair add nothing.
  EXPECT_EQ(fake.count("auth"), 2);
}

// Six threads fetch while another thread expires the token about every 2 ms, so requests run while
// the token is being replaced. Each worker makes 15 fetches and calls authorizeB2 three times, at
// i = 0, 5 and 10. Their results are ignored, because a request may well be refused twice here;
// what counts is what the fake recorded.
TEST_F(RegistryClient, TokenPairIsNeverSeenHalfUpdated) {
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  std::atomic<bool> stop{false};
  std::jthread expirer([&] {
    while (!stop) {
      fake.expireToken();
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::jthread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        (void)c->get(t % 2 ? "index.json" : "foo/manifest.json", kDocumentLimit);
        if (i % 5 == 0) (void)c->authorizeB2();
      }
    });
  }
  // The workers are joined before the expirer is told to stop, so tokens keep expiring for as long
  // as fetches are running.
  workers.clear();
  stop = true;
  // Makes sure the token really was replaced during the run; with a single authorisation the check
  // below would say nothing.
  EXPECT_GT(fake.count("auth"), 1);
  EXPECT_EQ(fake.count("b2-mixed"), 0);
}

TEST_F(RegistryClient, SecretsAreNeverLogged) {
  testing::TempDir dir;
  auto log = dir / "velkor.log";
  ASSERT_OK(logger::InitLogger(true, log.string(), "text", "debug"));
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  ASSERT_OK(c->FetchIndex());
  // Forces a second authorisation, so that the search below covers the refresh path and "token-2"
  // as well.
  fake.expireToken();
  ASSERT_OK(c->FetchAddonManifest("foo"));
  (void)logger::InitLogger(false, "", "", "");

  std::string text = testing::readFile(log);
  // These messages must be present: they show that the log was written at debug level, without
  // which the missing secrets would prove nothing.
  EXPECT_NE(text.find("Authorizing Backblaze B2 account for private addons..."), std::string::npos);
  EXPECT_NE(text.find("Fetching Velkor registry index..."), std::string::npos);
  EXPECT_NE(text.find("Fetching addon manifest for foo..."), std::string::npos);
  for (const std::string& secret : {kKeyID, kAppKey, std::string("token-1"), std::string("token-2")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// ---- addon and version manifests, archives ----

TEST_F(RegistryClient, ManifestsDecodeAndExpireIndependently) {
  // On the manual clock the index is fetched at minute 0 and both manifests at minute 3. At minute
  // 5 just the index has run out; at minute 8 the addon manifest has too. Each document therefore
  // needs its own fetch time, since a shared one would refresh or keep them all together.
  auto c = NewClient("", "", testing::cdnSettings(fake, &clock));
  ASSERT_OK(c->FetchIndex());
  clock.advance(3min);
  auto m = c->FetchAddonManifest("foo");
  ASSERT_OK(m);
  EXPECT_EQ((*m)->LatestVersion, "1.2.0");
  EXPECT_EQ((*m)->UpdatedAt, 1765000000000);
  ASSERT_EQ((*m)->Versions.size(), 1u);
  const auto& v0 = (*m)->Versions[0];
  // These paths have no "addons/" in front, while the index lists the manifest as
  // "addons/foo/manifest.json"; both forms have to lead to the same tree.
  EXPECT_EQ(v0.ManifestURL, "foo/1.2.0/manifest.json");
  EXPECT_EQ(v0.ArchiveURL, "foo/1.2.0/foo.zip");
  EXPECT_EQ(v0.SHA256, sha256Hex(fooZip));
  EXPECT_EQ(v0.ReleaseDate, 1765000100000);

  auto vm = c->FetchVersionManifest(v0.ManifestURL);
  ASSERT_OK(vm);
  EXPECT_EQ((*vm)->Changelog, "Fixed things");
  EXPECT_EQ((*vm)->ReleaseDate, 1765000100000);
  EXPECT_EQ((*vm)->GameAPIVersions, std::vector<std::string>{"101046"});
  EXPECT_EQ((*vm)->ArchiveSizeBytes, static_cast<int64_t>(fooZip.size()));
  ASSERT_EQ((*vm)->Dependencies.size(), 2u);
  EXPECT_EQ((*vm)->Dependencies[0], (RegistryDependency{"LibAddonMenu-2.0", "", "7", "", ">=34", false}));
  EXPECT_EQ((*vm)->Dependencies[1], (RegistryDependency{"LibVelkor", "velkor", "libvelkor", "https://x/y", "", true}));

  clock.advance(2min);  // the index is 5 minutes old, the manifests 2
  ASSERT_OK(c->FetchIndex());
  ASSERT_OK(c->FetchAddonManifest("foo"));
  ASSERT_OK(c->FetchVersionManifest(v0.ManifestURL));
  EXPECT_EQ(fake.count("root", "index.json"), 2);
  EXPECT_EQ(fake.count("root", "foo/manifest.json"), 1);
  EXPECT_EQ(fake.count("root", "foo/1.2.0/manifest.json"), 1);

  // Version manifests are keyed by the path exactly as given.
  ASSERT_OK(c->FetchVersionManifest("/" + v0.ManifestURL));
  // The extra "/" gives another cache key but the same address, so the document is requested a
  // second time.
  EXPECT_EQ(fake.count("root", "foo/1.2.0/manifest.json"), 2);

  clock.advance(3min);
  ASSERT_OK(c->FetchAddonManifest("foo"));
  EXPECT_EQ(fake.count("root", "foo/manifest.json"), 2);

  c->ClearCache();
  ASSERT_OK(c->FetchVersionManifest(v0.ManifestURL));
  EXPECT_EQ(fake.count("root", "foo/1.2.0/manifest.json"), 3);
}

TEST_F(RegistryClient, ManifestErrors) {
  env.set("VELKOR_REGISTRY_URL", fake.rootURL());
  auto c = NewClient("", "", testing::overriddenSettings(fake));

  auto m = c->FetchAddonManifest("missing");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "addon manifest for missing returned status: 404");
  // The document is valid JSON, but "versions" is an object where a list is needed.
  fake.putRoot("bad/manifest.json", R"({"versions": {}})");
  m = c->FetchAddonManifest("bad");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("failed to decode addon manifest for bad: ")) << m.error().message();

  auto v = c->FetchVersionManifest("missing/1/manifest.json");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "version manifest returned status: 404");
  fake.putRoot("bad/1/manifest.json", "[1,");
  v = c->FetchVersionManifest("bad/1/manifest.json");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("failed to decode version manifest: ")) << v.error().message();

  env.set("VELKOR_REGISTRY_URL", kDeadRoot);
  // A separate client for the dead root, with an empty cache, so that both fetches have to use the
  // network and fail there.
  auto dead = NewClient("", "", testing::overriddenSettings(fake));
  m = dead->FetchAddonManifest("foo");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().message().starts_with("failed to fetch addon manifest for foo: ")) << m.error().message();
  v = dead->FetchVersionManifest("foo/1.2.0/manifest.json");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().message().starts_with("failed to fetch version manifest: ")) << v.error().message();
}

// The ID becomes a folder name in the request path, as in "foo/manifest.json". Separators, dot
// folders, "%", "?" and "#" could change which address is asked, so such an ID is refused as an
// invalid argument.
TEST_F(RegistryClient, IDsThatWouldLeaveTheirFolderAreRefusedBeforeAnyRequest) {
  auto c = NewClient("", "", testing::cdnSettings(fake));
  // The list also holds a UTF-8 letter, a line break after ".." and a NUL byte. The explicit
  // length 3 is needed for the last one, since a plain literal would end at the NUL and leave just
  // "a".
  const std::vector<std::string> bad = {"",    ".",   "..",  "../index", "a/b",         "a\\b",
                                       "velkor:foo", "a b", "a%2fb", "a?b", "caf\xc3\xa9", std::string("a\0b", 3),
                                       "..\n", "a#b"};
  for (const auto& id : bad) {
    auto m = c->FetchAddonManifest(id);
    ASSERT_FALSE(m) << id;
    EXPECT_TRUE(m.error().is(ErrorKind::InvalidArgument)) << id;
    EXPECT_TRUE(m.error().message().starts_with("invalid registry addon ID: ")) << m.error().message();
  }
  EXPECT_TRUE(fake.requests().empty());
  // Dots are fine inside a longer name, and even "..." passes: it is the exact names "." and ".."
  // that mean a folder.
  for (std::string id : {"foo", "Lib-Foo_2.0", "...", "a..b"}) EXPECT_TRUE(IsValidRegistryID(id)) << id;
}

// The archive is asked for twice, with and without "addons/". Both paths lead to the same address,
// and the count of 2 shows that the second download did not come from a cache.
TEST_F(RegistryClient, DownloadReturnsBytesAndIsNeverCached) {
  env.set("VELKOR_REGISTRY_URL", fake.rootURL());
  auto c = NewClient("", "", testing::overriddenSettings(fake));
  auto z = c->Download("addons/foo/1.2.0/foo.zip");
  ASSERT_OK(z);
  EXPECT_EQ(*z, fooZip);
  ASSERT_OK(c->Download("foo/1.2.0/foo.zip"));
  EXPECT_EQ(fake.count("root", "foo/1.2.0/foo.zip"), 2);

  auto r = c->Download("foo/9.9.9/foo.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "download archive returned status: 404");

  env.set("VELKOR_REGISTRY_URL", kDeadRoot);
  r = NewClient("", "", testing::overriddenSettings(fake))->Download("foo/1.2.0/foo.zip");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to download archive: ")) << r.error().message();
}

// ---- limits ----

// Every document has a body limit counted after content decoding (the fake
// compresses JSON for clients that accept it); a document at its limit is
// read, one byte more is refused with the transport's clear error.
TEST_F(RegistryClient, DocumentsPastTheirLimitsAreRefused) {
  env.set("VELKOR_REGISTRY_URL", fake.rootURL());
  auto settings = testing::overriddenSettings(fake);
  // Small limits keep the test bodies small: 64 << 10 is 65,536 bytes for the index and 16 << 10
  // is 16,384 for both kinds of manifest.
  settings.maxIndexBytes = 64 << 10;
  settings.maxManifestBytes = 16 << 10;
  const std::string versionPath = "foo/1.2.0/manifest.json";
  // A real document padded with blanks to `size` bytes.
  auto padded = [](std::string doc, size_t size) { return doc + std::string(size - doc.size(), ' '); };
  // Padding adds size - doc.size() blanks, an unsigned difference, so the documents here must stay
  // shorter than the sizes they are padded to. Blanks after the end leave the JSON valid, which
  // lets the rows at the limit decode.
  const std::string index = fake.indexBody();
  const std::string manifest = R"({"id":"foo","latest_version":"1.2.0","versions":[]})";
  const std::string version = R"({"release_date":1,"changelog":"c"})";

  struct Case {
    std::string label, path, body;
    std::function<Result<void>(Client&)> fetch;
    std::string error;  // empty: read
  };
  // The three fetch methods return different document types. These wrappers drop the document and
  // keep the error, so that one table can hold them all.
  auto index_ = [](Client& c) -> Result<void> {
    auto r = c.FetchIndex();
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto addon = [](Client& c) -> Result<void> {
    auto r = c.FetchAddonManifest("foo");
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto ver = [&](Client& c) -> Result<void> {
    auto r = c.FetchVersionManifest(versionPath);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The 8 MiB index is almost all blanks and compresses to very little. A limit applied to the
  // compressed bytes could let it through, while one applied to the decoded bytes stops it.
  const std::vector<Case> cases = {
      {"index at its limit", "index.json", padded(index, 64 << 10), index_, ""},
      {"index past its limit", "index.json", padded(index, (64 << 10) + 1), index_,
       "failed to fetch registry index: "},
      {"index expanding far past its limit", "index.json", padded(index, 8 << 20), index_,
       "failed to fetch registry index: "},
      {"addon manifest at its limit", "foo/manifest.json", padded(manifest, 16 << 10), addon, ""},
      {"addon manifest past its limit", "foo/manifest.json", padded(manifest, (16 << 10) + 1), addon,
       "failed to fetch addon manifest for foo: "},
      {"version manifest at its limit", versionPath, padded(version, 16 << 10), ver, ""},
      {"version manifest past its limit", versionPath, padded(version, (16 << 10) + 1), ver,
       "failed to fetch version manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.putRoot(c.path, c.body);
    // A new client for each row: with a shared one, an index read successfully in one row would
    // answer the next from the cache.
    auto client = NewClient("", "", settings);
    auto r = c.fetch(*client);
    if (c.error.empty()) {
      EXPECT_OK(r);
      continue;
    }
    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    const size_t limit = c.path == "index.json" ? settings.maxIndexBytes : settings.maxManifestBytes;
    EXPECT_TRUE(msg.starts_with(c.error + "GET " + fake.rootURL() + "/" + c.path + ": ")) << msg;
    // The message gives the limit in KiB, so 65,536 >> 10 appears as 64.
    EXPECT_TRUE(msg.ends_with("answer is larger than the limit of " + std::to_string(limit >> 10) + " KiB")) << msg;
    EXPECT_TRUE(r.error().is(ErrorKind::TooLarge));
  }

  // The B2 authorisation answer has its limit too.
  settings = testing::directSettings(fake);
  settings.maxAuthBytes = 1 << 10;
  fake.setAuthBody(padded(R"({"authorizationToken":"t"})", 2 << 10));
  // Removes the override set at the top of the test before the direct client is built, so that its
  // root comes from the direct settings.
  env.set("VELKOR_REGISTRY_URL", std::nullopt);
  auto r = NewClient(kKeyID, kAppKey, settings)->FetchIndex();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().ends_with("answer is larger than the limit of 1 KiB")) << r.error().message();
}

// Adds to the client fixture what archive tests need: the folder where downloads arrive, a count
// of the files in it, and a client with a chosen archive limit. Counting files is how the tests
// notice a temporary file left behind.
class RegistryArchive : public RegistryClient {
 protected:
  static constexpr const char* kPath = "foo/1.2.0/foo.zip";
  std::filesystem::path downloads() const { return provider::GetProviderCacheDir("velkor") / "downloads"; }
  // The temporary files in the downloads folder.
  size_t pending() const {
    // With an error code the iterator does not throw. If the folder does not exist yet, the loop
    // is skipped and the count is 0.
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(downloads(), ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      ++n;
    }
    return n;
  }
  // Sets the override first, so clients made here have no fallback and a failed download is
  // reported as it came from the root. The variable stays set for the rest of the test.
  std::shared_ptr<Client> client(uint64_t maxArchive = provider::kMaxArchiveDownloadBytes) {
    env.set("VELKOR_REGISTRY_URL", fake.rootURL());
    auto s = testing::overriddenSettings(fake);
    s.maxArchiveBytes = maxArchive;
    return NewClient("", "", s);
  }
};

// The archive arrives in a file below the cache folder, which goes with the
// object; nothing of it stays in memory.
TEST_F(RegistryArchive, StreamsIntoATemporaryFileBelowTheCacheFolder) {
  {
    // The client is a temporary that this test drops at the end of the statement, so the returned
    // file has to stay usable without the test holding on to the client.
    auto file = client()->DownloadArchive(kPath);
    ASSERT_OK(file);
    EXPECT_EQ(file->path().parent_path(), downloads());
    EXPECT_EQ(testing::readFile(file->path()), fooZip);
    EXPECT_EQ(pending(), 1u);
  }
  // The file object went out of scope with the block above, and its file had to go with it.
  EXPECT_EQ(pending(), 0u);

  // An archive exactly at the limit is taken.
  ASSERT_OK(client(fooZip.size())->DownloadArchive(kPath));
}

TEST_F(RegistryArchive, BrokenBodiesFailAndLeaveNoFile) {
  fake.putEndlessRoot("endless.zip");
  // Sends half of the archive while announcing its full size, so the client has to notice the
  // early end instead of taking the half as complete.
  fake.putTruncatedRoot("truncated.zip", fooZip.substr(0, fooZip.size() / 2), fooZip.size());
  struct Case {
    std::string label, path;
    uint64_t limit;
    std::string error;  // the end of the message after "failed to download archive: "
  };
  // The middle row sets the limit to one byte less than the archive, the counterpart to the test
  // above where a limit of exactly its size is accepted.
  const std::vector<Case> cases = {
      {"endless body", "endless.zip", 1 << 20,
       "download of " + fake.rootURL() + "/endless.zip is larger than the limit of 1.0 MB"},
      {"one byte past the limit", kPath, fooZip.size() - 1,
       "download of " + fake.rootURL() + "/" + kPath + " is larger than the limit of " +
           store::formatBytes(fooZip.size() - 1)},
      {"connection closed mid-body", "truncated.zip", provider::kMaxArchiveDownloadBytes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = client(c.limit)->DownloadArchive(c.path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to download archive: ")) << r.error().message();
    EXPECT_TRUE(r.error().message().ends_with(c.error)) << r.error().message();
    // A failed download has to remove its partial file itself, since the caller gets no file
    // object that could do it.
    EXPECT_EQ(pending(), 0u);
  }
  // The endless body stopped near the limit (the socket buffers hold a few
  // MiB at most).
  EXPECT_LT(fake.endlessBytesSent(), 64u << 20);
}

// An endless body goes to disk as it arrives: once the server has sent 24 MiB
// it waits until the client's temporary file holds at least 16 MiB (what the
// sockets between still hold drains into it meanwhile); a body gathered in
// memory never gets there. The transfer then ends at the limit.
TEST_F(RegistryArchive, EndlessBodyIsWrittenToDiskAsItArrives) {
  fake.putEndlessRoot("endless.zip");
  // Atomic because the callback runs while the download is in progress and the test reads the
  // value after it.
  std::atomic<uint64_t> onDisk{0};
  std::atomic<bool> waited{false};
  fake.onEndlessChunk([&](uint64_t sent) {
    // The size is tested first, so the flag is untouched until 24 MiB have been sent. The first
    // call past that point finds it false, sets it and goes on to wait; later calls return at
    // once.
    if (sent < (24u << 20) || waited.exchange(true)) return;
    // The wait has an end: if the file does not grow, the server goes on after 20 seconds and the
    // check on onDisk fails, instead of both sides hanging.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (onDisk.load() < (16u << 20) && std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(downloads(), ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        onDisk = std::max<uint64_t>(onDisk.load(), std::filesystem::file_size(it->path(), ec));
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  // The limit of 32 MiB lies above the 24 MiB at which the server pauses, so the transfer is still
  // allowed to continue when the file is measured.
  auto r = client(32u << 20)->DownloadArchive("endless.zip");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().ends_with("is larger than the limit of 32.0 MB")) << r.error().message();
  EXPECT_GE(onDisk.load(), 16u << 20);
  EXPECT_LT(fake.endlessBytesSent(), 96u << 20);
  EXPECT_EQ(pending(), 0u);
}

// Each attempt has a file of its own: the answer that is returned never
// carries the body of an earlier one (a refused token's JSON, the CDN's
// error page).
TEST_F(RegistryArchive, RetriedRequestsStartAFreshFile) {
  // Direct mode, token expired after the first authorisation: 401, then the archive.
  auto c = NewClient(kKeyID, kAppKey, testing::directSettings(fake));
  // Authorising beforehand gives the client a token to lose; the download then starts with the
  // expired one and is refused first.
  ASSERT_OK(c->authorizeB2());
  fake.expireToken();
  {
    auto file = c->DownloadArchive(kPath);
    ASSERT_OK(file);
    EXPECT_EQ(testing::readFile(file->path()), fooZip);
    // One file, although two answers arrived: whatever the refused attempt wrote is already gone
    // while the result is still held.
    EXPECT_EQ(pending(), 1u);
  }
  EXPECT_EQ(fake.count("auth"), 2);

  // CDN mode: the root fails, the fallback serves the archive.
  fake.failRoot(500);
  fake.putFallback(kPath, fooZip);
  // Built with NewClient and not with client(), which would set the override and so switch the
  // fallback off.
  auto file = NewClient("", "", testing::cdnSettings(fake))->DownloadArchive(kPath);
  ASSERT_OK(file);
  EXPECT_EQ(testing::readFile(file->path()), fooZip);
  EXPECT_EQ(pending(), 1u);
}

// ---- documents ----

TEST(RegistryDocuments, JSONForms) {
  // Fields left at their defaults are omitted, so a dependency with just a name encodes to one
  // key. The second check fixes the order of the keys and their names, such as
  // "version_requirement".
  EXPECT_EQ(json::encode(RegistryDependency{"LibX"}), R"({"name":"LibX"})");
  EXPECT_EQ(json::encode(RegistryDependency{"LibX", "velkor", "libx", "u", ">=2", true}),
            R"({"name":"LibX","provider":"velkor","id":"libx","url":"u","version_requirement":">=2","optional":true})");

  // Decoding is lenient about content it can do without: the unknown "extra" is skipped, null for
  // a list gives an empty list, and missing fields are no error. A value of the wrong type still
  // is one.
  auto m = json::decode<RegistryVersionManifest>(R"({"release_date": 5, "extra": {"a": 1}, "dependencies": null})");
  ASSERT_OK(m);
  EXPECT_EQ(m->ReleaseDate, 5);
  EXPECT_TRUE(m->Dependencies.empty());
  EXPECT_FALSE(json::decode<RegistryIndex>(R"({"updated_at": 17})"));  // a text, not a number

  // Encoding and decoding again must give an equal index, so a field forgotten on either side
  // shows up as a difference.
  RegistryIndex idx{"1", "now", {RegistryAddon{"a", "A", "x", "d", "", "1", 7, "addons/a/manifest.json"}}};
  auto back = json::decode<RegistryIndex>(json::encode(idx));
  ASSERT_OK(back);
  EXPECT_EQ(*back, idx);
}

// The result is lower-case hex text; the manifest test compares it directly with the SHA256 string
// of a version, so the letter case matters.
TEST(RegistryDocuments, Sha256Hex) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace velkor::registry
