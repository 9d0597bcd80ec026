// The update check over fake CDN, legacy, B2 and GitLab hosts: every route and
// fallback with its exact progress lines, pauses and outcome.
#include <gtest/gtest.h>

#include <functional>

#include "buildconfig/app_info.h"
#include "buildconfig/releases.h"
#include "support/registry_env.h"
#include "support/test_support.h"
#include "updater/check.h"
#include "updater/release_sites.h"

namespace velkor::updater {
namespace {

using testing::FakeBuild;
using testing::ReleaseSites;
using testing::manifestJSON;

// Every route starts with these two lines, so the table leaves them out and the loop puts them in
// front. The version must match the one passed to CheckForAppUpdates there.
const std::vector<std::string> kLocal = {"Checking local application version...", "Local version: 0.38.0"};

// The route cases look at the version alone, so one platform is enough. 64 letters have the length
// of a SHA-256 digest in hex, though no file belongs to it.
std::string windowsManifest(const std::string& version) {
  return manifestJSON(version, {{"windows-amd64", "VelkorSetup.exe", std::string(64, 'a')}});
}

// One route through the check: the setup bends the fake hosts and settings, and the remaining
// fields say what the user would see and what must come back. An empty version together with an
// empty error means a successful check that found nothing.
struct RouteCase {
  const char* name;
  bool cdnMode;
  std::function<void(ReleaseSites&, Settings&)> setup;
  std::vector<std::string> progress;  // after the two lines about the local version
  std::string version;                // of the update found; empty: none
  std::string error;                  // start of the error's text; empty: no error
  // Not the number of progress lines: a newer manifest on the CDN gives 6 lines in all, counting
  // the two local ones, but 4 pauses.
  size_t pauses;
  // Empty by default, so a case may leave it out; the loop calls it only when it is set.
  std::function<void(ReleaseSites&)> verify = {};
};

// In CDN mode the order is CDN, legacy host, GitLab. In B2 mode, missing or refused credentials
// lead to GitLab, while a failure after a successful authorisation is returned as the error and
// GitLab is not asked.
TEST(CheckRoutes, EveryRouteAndFallback) {
  const std::string cdnLine = "Checking for updates via Cloudflare CDN...";
  const std::string cdnFailed = "CDN check failed. Using GitLab Releases API fallback...";
  const std::string gitlab = "Contacting GitLab Releases API...";
  // The project's own slash is written %2F so that GitLab takes the full project name as a single
  // path segment.
  const std::string gitlabPath = "/api/v4/projects/velkor-team%2Fvelkor/releases/permalink/latest";
  // The legacy address is compared with the base as plain text. An equal one is skipped, which
  // leaves 1 request in the CDN's log; the same address with a slash added counts as another
  // source, so the same host is asked twice.
  const std::vector<RouteCase> cases = {
      {"cdn manifest newer",
       true,
       [](ReleaseSites& r, Settings&) { r.cdn.put("latest-version.json", windowsManifest("v0.39.0")); },
       {cdnLine, "Retrieved latest version manifest: v0.39.0", "Comparing versions...",
        "New version available: v0.39.0"},
       "v0.39.0",
       "",
       4,
       [](ReleaseSites& r) {
         // Exactly one request, and none to the fallbacks: a usable manifest ends the search.
         EXPECT_EQ(r.cdn.requested(), std::vector<std::string>{"/velkor/latest-version.json"});
         EXPECT_TRUE(r.legacy.requested().empty());
         EXPECT_TRUE(r.gitlab.requested().empty());
       }},
      {"cdn base with a trailing slash",
       true,
       [](ReleaseSites& r, Settings& s) {
         s.releasesURL += "/";
         // The same version as the running one, so the outcome is a successful check without an
         // update.
         r.cdn.put("latest-version.json", windowsManifest("0.38.0"));
       },
       {cdnLine, "Retrieved latest version manifest: 0.38.0", "Comparing versions...", "App is up to date."},
       "",
       "",
       4,
       [](ReleaseSites& r) { EXPECT_EQ(r.cdn.requested(), std::vector<std::string>{"/velkor/latest-version.json"}); }},
      {"cdn names a pre-release of the running version",
       true,
       [](ReleaseSites& r, Settings&) { r.cdn.put("latest-version.json", windowsManifest("v0.38.0-rc.2")); },
       {cdnLine, "Retrieved latest version manifest: v0.38.0-rc.2", "Comparing versions...", "App is up to date."},
       "",
       "",
       4},
      {"cdn unreachable, legacy serves the manifest",
       true,
       [](ReleaseSites& r, Settings&) {
         // A stopped host fails the connection itself, unlike a host that is up but has no such
         // file and answers 404.
         r.cdn.stop();
         r.legacy.put("latest-version.json", windowsManifest("0.39.0"));
       },
       {cdnLine, "Retrieved latest version manifest from legacy host: 0.39.0", "Comparing versions...",
        "New version available: 0.39.0"},
       "0.39.0",
       "",
       4,
       [](ReleaseSites& r) { EXPECT_TRUE(r.gitlab.requested().empty()); }},
      {"cdn 404, legacy 500, gitlab has a release",
       true,
       [](ReleaseSites& r, Settings&) {
         // Nothing was put on the CDN, so it answers 404. With the 500 here both manifest hosts
         // fail by status, and both must have been asked before GitLab is.
         r.legacy.put("latest-version.json", "oops", 500);
         r.gitlab.setLatest("v0.40.0");
       },
       {cdnLine, cdnFailed, gitlab, "Retrieved latest release tag from GitLab: v0.40.0", "Comparing versions...",
        "New version available: v0.40.0"},
       "v0.40.0",
       "",
       6,
       [gitlabPath](ReleaseSites& r) {
         EXPECT_EQ(r.legacy.requested(), std::vector<std::string>{"/releases/latest-version.json"});
         EXPECT_EQ(r.gitlab.requested(), std::vector<std::string>{gitlabPath});
       }},
      {"cdn answers a body that is no manifest, legacy unset, gitlab 404",
       true,
       [](ReleaseSites& r, Settings& s) {
         // The status is fine but the body is not JSON: a manifest that cannot be decoded must
         // count as a failed source, not end the check.
         r.cdn.put("latest-version.json", "<html>maintenance</html>");
         // An empty address switches the legacy step off, which the verification confirms by its
         // empty log.
         s.legacyReleasesURL.clear();
         // GitLab answering 404 means that there is no release. That is a result without an
         // update, not an error.
         r.gitlab.setLatestRaw("{\"message\":\"404 Not found\"}", 404);
       },
       {cdnLine, cdnFailed, gitlab, "No latest release found on GitLab (status: 404)",
        "No release information retrieved."},
       "",
       "",
       3,
       [](ReleaseSites& r) { EXPECT_TRUE(r.legacy.requested().empty()); }},
      {"cdn and legacy unreachable, gitlab 404: the remembered error is dropped",
       true,
       [](ReleaseSites& r, Settings&) {
         // Both connection errors come before GitLab's answer and must not surface: once GitLab
         // has replied, its reply decides.
         r.cdn.stop();
         r.legacy.stop();
       },
       {cdnLine, cdnFailed, gitlab, "No latest release found on GitLab (status: 404)",
        "No release information retrieved."},
       "",
       "",
       3},
      {"legacy equal to the base is not asked twice",
       true,
       [](ReleaseSites& r, Settings& s) { s.legacyReleasesURL = s.releasesURL; r.gitlab.setLatest("v0.38.0"); },
       {cdnLine, cdnFailed, gitlab, "Retrieved latest release tag from GitLab: v0.38.0", "Comparing versions...",
        "App is up to date."},
       "",
       "",
       6,
       [](ReleaseSites& r) { EXPECT_EQ(r.cdn.requested().size(), 1u); }},
      {"legacy differing only by a trailing slash is asked",
       true,
       [](ReleaseSites&, Settings& s) { s.legacyReleasesURL = s.releasesURL + "/"; },
       {cdnLine, cdnFailed, gitlab, "No latest release found on GitLab (status: 404)",
        "No release information retrieved."},
       "",
       "",
       3,
       [](ReleaseSites& r) { EXPECT_EQ(r.cdn.requested().size(), 2u); }},
      {"every source unreachable: gitlab's request error",
       true,
       [](ReleaseSites& r, Settings&) {
         r.cdn.stop();
         r.legacy.stop();
         // With the last source gone too, its request error is returned. Only the start is
         // compared, because the address and the system's wording follow.
         r.gitlab.stop();
       },
       {cdnLine, cdnFailed, gitlab},
       "",
       "failed to fetch gitlab release: GET ",
       3},
      {"gitlab answer that does not decode",
       true,
       [](ReleaseSites& r, Settings&) { r.gitlab.setLatestRaw("[\"not\", \"a\", \"release\"]", 200); },
       {cdnLine, cdnFailed, gitlab},
       "",
       "invalid JSON: ",
       3},
      {"b2 bucket holds a newer manifest",
       false,
       [](ReleaseSites& r, Settings&) { r.b2.put("latest-version.json", windowsManifest("v0.39.0")); },
       {"Authenticating with Backblaze B2...", "Fetching latest release manifest from B2 bucket...",
        "Retrieved latest version manifest: v0.39.0", "Comparing versions...", "New version available: v0.39.0"},
       "v0.39.0",
       "",
       6,
       [](ReleaseSites& r) {
         auto hits = r.b2.hits();
         // Must be exactly two, authorisation and file; the assertion also protects the indexing
         // below.
         ASSERT_EQ(hits.size(), 2u);
         EXPECT_EQ(hits[0].path, "/b2api/v3/b2_authorize_account");
         // The key is sent with the Basic scheme here, whereas the download that follows carries
         // the token it was given in exchange.
         EXPECT_TRUE(hits[0].authorization.starts_with("Basic "));
         EXPECT_EQ(hits[1].path, "/file/velkor-releases/latest-version.json");
         EXPECT_EQ(hits[1].authorization, r.b2.token());  // the bare token, no scheme word
         EXPECT_TRUE(r.cdn.requested().empty());
         EXPECT_TRUE(r.gitlab.requested().empty());
       }},
      {"b2 refuses the key: gitlab decides",
       false,
       [](ReleaseSites& r, Settings& s) {
         // The refusal shows up as a progress line with the status 401, while the result itself is
         // GitLab's newer release and no error.
         s.b2AppKey = "wrong";
         r.gitlab.setLatest("v0.39.1");
       },
       {"Authenticating with Backblaze B2...",
        "B2 authorization failed: failed to authorize b2: 401. Using GitLab Releases API fallback...", gitlab,
        "Retrieved latest release tag from GitLab: v0.39.1", "Comparing versions...",
        "New version available: v0.39.1"},
       "v0.39.1",
       "",
       7},
      {"b2 authorisation answer that does not decode: gitlab decides",
       false,
       [](ReleaseSites& r, Settings&) { r.b2.failAuthorization(200, "{broken"); },
       {"Authenticating with Backblaze B2..."},
       "",
       "",
       4,
       [](ReleaseSites& r) { EXPECT_EQ(r.gitlab.requested().size(), 1u); }},
      {"b2 without credentials: gitlab decides",
       false,
       [](ReleaseSites& r, Settings& s) {
         // Without a key ID there is nothing to authorise with, so B2 must not be contacted at
         // all, and the line about authenticating is absent.
         s.b2KeyID.clear();
         r.gitlab.setLatest("v0.39.0");
       },
       {"B2 credentials not configured. Using GitLab Releases API fallback...", gitlab,
        "Retrieved latest release tag from GitLab: v0.39.0", "Comparing versions...",
        "New version available: v0.39.0"},
       "v0.39.0",
       "",
       6,
       [](ReleaseSites& r) { EXPECT_TRUE(r.b2.hits().empty()); }},
      {"b2 manifest missing",
       false,
       [](ReleaseSites&, Settings&) {},
       {"Authenticating with Backblaze B2...", "Fetching latest release manifest from B2 bucket..."},
       "",
       "unexpected status code: 404",
       3,
       [](ReleaseSites& r) { EXPECT_TRUE(r.gitlab.requested().empty()); }},
      {"b2 manifest that does not decode",
       false,
       [](ReleaseSites& r, Settings&) { r.b2.put("latest-version.json", "{\"version\": 39}"); },
       {"Authenticating with Backblaze B2...", "Fetching latest release manifest from B2 bucket..."},
       "",
       "failed to decode update info: invalid JSON: ",
       3},
      {"b2 download host unreachable",
       false,
       [](ReleaseSites& r, Settings&) { r.b2.announceDownloadURL(testing::unreachableURL()); },
       {"Authenticating with Backblaze B2...", "Fetching latest release manifest from B2 bucket..."},
       "",
       "failed to fetch update info: GET ",
       3},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New hosts for every case, so request logs, stored files and recorded pauses start empty.
    ReleaseSites sites;
    // The setup gets a copy of the settings made for these hosts, so a case can change an address
    // without touching the hosts themselves.
    Settings s = sites.settings(c.cdnMode);
    c.setup(sites, s);
    std::vector<std::string> progress;
    auto r = CheckForAppUpdates(s, "0.38.0", [&](const std::string& t) { progress.push_back(t); });

    std::vector<std::string> want = kLocal;
    want.insert(want.end(), c.progress.begin(), c.progress.end());
    // Recognised by the start of its name: renaming that case would send it through the exact
    // comparison, which it cannot pass.
    if (std::string(c.name).starts_with("b2 authorisation answer")) {
      // The decoder's own words sit in the middle of this line.
      ASSERT_GE(progress.size(), 4u);
      // Index 3 is the fourth line, after the two local ones and the line about authenticating.
      EXPECT_TRUE(progress[3].starts_with("B2 authorization failed: ")) << progress[3];
      EXPECT_TRUE(progress[3].ends_with(". Using GitLab Releases API fallback...")) << progress[3];
      // Drops that line and all that follow, leaving the three lines that `want` holds for this
      // case. The GitLab step after it is proven by the request count in the case's verification
      // instead.
      progress.erase(progress.begin() + 3, progress.end());
    }
    EXPECT_EQ(progress, want);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (c.version.empty()) {
        // Two layers: the outer result says whether the check worked, the inner optional whether
        // it found an update.
        EXPECT_FALSE(r->has_value());
      } else {
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->Version, c.version);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
    // Compares the number and the length of the pauses in one go: 4 pauses must be four entries of
    // 200 ms. They are recorded by the fake, so the table runs without waiting.
    EXPECT_EQ(sites.pauses, std::vector<std::chrono::milliseconds>(c.pauses, std::chrono::milliseconds(200)));
    if (c.verify) c.verify(sites);
  }
}

// A GitLab release has no manifest, so the update is put together from the tag, date and notes
// plus one Windows installer entry. Its checksum is empty, and ApplyAppUpdate refuses to install
// such an update.
TEST(CheckRoutes, GitLabReleaseBecomesAnUpdateWithoutChecksum) {
  ReleaseSites sites;
  // The legacy host is up but holds no manifest, so the check still goes on to GitLab.
  sites.cdn.stop();
  sites.gitlab.setLatest("v0.41.0", "2026-12-10T08:30:00Z", "## Changes\n- faster");
  auto r = CheckForAppUpdates(sites.settings(), "0.38.0");
  ASSERT_OK(r);
  ASSERT_TRUE(r->has_value());
  // Refers into `r`, which must outlive it.
  const UpdateInfo& u = **r;
  EXPECT_EQ(u.Version, "v0.41.0");
  EXPECT_EQ(u.ReleaseDate, "2026-12-10T08:30:00Z");
  EXPECT_EQ(u.ReleaseNotes, "## Changes\n- faster");
  ASSERT_TRUE(u.Platforms.has_value());
  // Exactly one platform: a Linux program learns about the new version here but finds no build of
  // its own.
  ASSERT_EQ(u.Platforms->size(), 1u);
  EXPECT_EQ(u.Platforms->at("windows-amd64").Filename, "VelkorSetup.exe");
  EXPECT_EQ(u.Platforms->at("windows-amd64").Checksum, "");
}

// The manifest's date, notes and both platforms must survive, not just the entry for the running
// system. The repeated letters b and c differ so that swapped entries would be noticed.
TEST(CheckRoutes, ManifestIsReadWhole) {
  ReleaseSites sites;
  sites.cdn.put("latest-version.json",
                manifestJSON("v0.39.0",
                             {{"windows-amd64", "VelkorSetup-0.39.0.exe", std::string(64, 'b')},
                              {"linux-amd64", "velkor-0.39.0-linux-amd64", std::string(64, 'c')}},
                             "2026-12-11", "Faster start."));
  // The local version has a leading v here and none in the route table; both forms are accepted.
  auto r = CheckForAppUpdates(sites.settings(), "v0.38.0");
  ASSERT_OK(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->ReleaseDate, "2026-12-11");
  EXPECT_EQ((*r)->ReleaseNotes, "Faster start.");
  ASSERT_TRUE((*r)->Platforms.has_value());
  EXPECT_EQ((*r)->Platforms->at("linux-amd64").Filename, "velkor-0.39.0-linux-amd64");
  EXPECT_EQ((*r)->Platforms->at("windows-amd64").Checksum, std::string(64, 'b'));
}

// The simulated version, when present, takes the program version's place before the development
// check. It can therefore turn a dev build into a normal one, or a release into a dev build that
// skips.
TEST(CheckLocalVersion, DevBuildsSkipUnlessForcedAndSimulatedVersionsCount) {
  struct Case {
    const char* name;
    std::string programVersion;
    // Nullopt leaves the program's own version in force.
    std::optional<std::string> simulated;
    bool force;
    std::vector<std::string> progress;
    bool found;
  };
  const std::vector<Case> cases = {
      {"dev skips",
       "dev",
       std::nullopt,
       false,
       {"Checking local application version...", "Local version: dev",
        "Development mode detected. Skipping update check."},
       false},
      {"dev forced checks; dev ranks below every release",
       "dev",
       std::nullopt,
       true,
       {"Checking local application version...", "Local version: dev", "Checking for updates via Cloudflare CDN...",
        "Retrieved latest version manifest: v0.39.0", "Comparing versions...", "New version available: v0.39.0"},
       true},
      {"a simulated version replaces the program's",
       "dev",
       "0.39.0",
       false,
       {"Checking local application version...", "Local version: 0.39.0",
        "Checking for updates via Cloudflare CDN...", "Retrieved latest version manifest: v0.39.0",
        "Comparing versions...", "App is up to date."},
       false},
      {"a simulated dev skips",
       "0.38.0",
       "dev",
       false,
       {"Checking local application version...", "Local version: dev",
        "Development mode detected. Skipping update check."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseSites sites;
    // The same manifest for every case, so the outcome depends on the local version alone: dev
    // ranks below v0.39.0 and finds it, while 0.39.0 equals it and finds nothing.
    sites.cdn.put("latest-version.json", windowsManifest("v0.39.0"));
    Settings s = sites.settings();
    s.simulatedVersion = c.simulated;
    s.forceCheck = c.force;
    std::vector<std::string> progress;
    auto r = CheckForAppUpdates(s, c.programVersion, [&](const std::string& t) { progress.push_back(t); });
    ASSERT_OK(r);
    EXPECT_EQ(r->has_value(), c.found);
    EXPECT_EQ(progress, c.progress);
    // Three progress lines mark a skipped check: the two local ones and the notice. It pauses
    // twice, against 4 times for a full check over the CDN.
    if (progress.size() == 3) {
      EXPECT_TRUE(sites.cdn.requested().empty());  // a skipped check asks nobody
      EXPECT_EQ(sites.pauses.size(), 2u);
    }
  }
}

// Leaves the progress callback out and still expects the 4 pauses that this route has in the
// table, so the pauses do not depend on someone listening.
TEST(CheckLocalVersion, PausesHappenWithoutProgressToo) {
  ReleaseSites sites;
  sites.cdn.put("latest-version.json", windowsManifest("v0.39.0"));
  auto r = CheckForAppUpdates(sites.settings(), "0.38.0");
  ASSERT_OK(r);
  EXPECT_TRUE(r->has_value());
  EXPECT_EQ(sites.pauses.size(), 4u);
}

TEST(CheckLocalVersion, RealPausesEndWithTheContext) {
  ReleaseSites sites;
  Settings s = sites.settings();
  // Removes the hook that records pauses instead of waiting.
  s.pause = nullptr;  // wait for real, on the context
  Context ctx = Context::background().withCancel();
  // Cancelled before the check starts, so each wait should end at once.
  ctx.cancel();
  auto start = std::chrono::steady_clock::now();
  // The dev version takes the skipping path, which needs no host and pauses twice. Full pauses
  // would take 2 x 200 ms, well above the limit of 150 ms below. The empty braces stand for no
  // progress callback.
  auto r = CheckForAppUpdates(s, "dev", {}, &ctx);
  // A cancelled context shortens the waits but does not turn a skipped check into an error.
  ASSERT_OK(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

// First reads the settings with every variable cleared to see the built-in values, then with
// variables set to see each one take effect.
TEST(CheckSettings, BuildSettingsAndEnvironment) {
  testing::ScopedEnv env;
  for (const char* n : {"VELKOR_UPDATE_MODE", "VELKOR_RELEASES_URL", "VELKOR_LEGACY_RELEASES_URL", "VELKOR_GITLAB_URL",
                        "VELKOR_GITLAB_PROJECT", "VELKOR_B2_AUTH_URL", "B2_READ_KEY_ID", "B2_READ_APP_KEY",
                        "B2_BUCKET_NAME", "VELKOR_SIMULATED_VERSION", "VELKOR_FORCE_UPDATE_CHECK"}) {
    // Without this, variables from the developer's shell would hide the built-in values compared
    // below. `env` puts them back at the end.
    env.set(n, std::nullopt);
  }
  Settings built = Settings::FromBuild();
  EXPECT_EQ(built.releasesURL, buildconfig::ReleasesURL);
  EXPECT_EQ(built.legacyReleasesURL, buildconfig::LegacyReleasesURL);
  EXPECT_EQ(built.gitlabURL, buildconfig::GitLabURL);
  EXPECT_EQ(built.gitlabProject, buildconfig::GitLabProject);
  EXPECT_EQ(built.b2KeyID, buildconfig::BuiltinB2ReadKeyID());
  EXPECT_FALSE(built.simulatedVersion.has_value());
  EXPECT_FALSE(built.forceCheck);

  // Each address has its own port, so a variable stored in the wrong field would be noticed.
  // Reading the settings contacts none of them.
  env.set("VELKOR_RELEASES_URL", "http://127.0.0.1:1/velkor");
  env.set("VELKOR_LEGACY_RELEASES_URL", "http://127.0.0.1:2/releases");
  env.set("VELKOR_GITLAB_URL", "http://127.0.0.1:3");
  env.set("VELKOR_B2_AUTH_URL", "http://127.0.0.1:4/b2api/v3/b2_authorize_account");
  env.set("B2_READ_KEY_ID", "id");
  env.set("B2_READ_APP_KEY", "key");
  env.set("B2_BUCKET_NAME", "bucket");
  env.set("VELKOR_SIMULATED_VERSION", "0.1.0");
  // The environment is read at the moment of the call: `built` keeps its old values, and a new
  // object is needed to see the changes.
  Settings s = Settings::FromBuild();
  EXPECT_EQ(s.releasesURL, "http://127.0.0.1:1/velkor");
  EXPECT_EQ(s.legacyReleasesURL, "http://127.0.0.1:2/releases");
  EXPECT_EQ(s.gitlabURL, "http://127.0.0.1:3");
  EXPECT_EQ(s.b2AuthorizeURL, "http://127.0.0.1:4/b2api/v3/b2_authorize_account");
  EXPECT_EQ(s.b2KeyID, "id");
  EXPECT_EQ(s.b2AppKey, "key");
  EXPECT_EQ(s.b2Bucket, "bucket");
  EXPECT_EQ(s.simulatedVersion, "0.1.0");

  struct Mode {
    // Every row must hold a value, because the failure text below dereferences it.
    std::optional<std::string> env;
    bool cdn;
  };
  // Only the exact lower-case word selects the CDN. "Cloudflare" with a capital and an unknown
  // word both mean direct B2 access, without an error.
  for (const Mode& m : {Mode{"b2-direct", false}, Mode{"cloudflare", true}, Mode{"anything", false},
                        Mode{"Cloudflare", false}}) {
    env.set("VELKOR_UPDATE_MODE", m.env);
    EXPECT_EQ(Settings::FromBuild().cdnMode, m.cdn) << *m.env;
  }
  // Only the exact text "1" forces a check: "true", and even "01", which is equal as a number, do
  // not. The last row sets the variable to an empty text, which is different from unsetting it but
  // has the same effect.
  for (const auto& [value, force] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"yes", false}, {"01", false}, {"", false}}) {
    env.set("VELKOR_FORCE_UPDATE_CHECK", value);
    EXPECT_EQ(Settings::FromBuild().forceCheck, force) << value;
  }
}

}  // namespace
}  // namespace velkor::updater
