// Installing an update on Linux: the program file is replaced only by a build
// whose digest matches, atomically, and started again; every failure leaves
// the old file byte for byte and nothing beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "support/registry_env.h"
#include "support/test_support.h"
#include "updater/apply.h"
#include "updater/release_sites.h"
#include "updater/tarball.h"

namespace velkor::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeBuild;
using testing::manifestJSON;
using testing::ReleaseSites;
using testing::sha256Of;

// The two builds differ in text and in length, so a partly overwritten file would equal neither of
// them.
const std::string kOld = "#!old build of the program\n" + std::string(3000, 'o');
// The literal is split after \x7f because E is a hex digit and would otherwise be read as part of
// the escape.
const std::string kNew = "\x7f" "ELF new build\n" + std::string(5000, 'n');
const std::string kBuildName = "velkor-0.39.0-linux-amd64";
// The text announced right before the installation. The failure cases check that it is absent,
// which shows that the update stopped earlier.
const std::string kInstalling = "Installing update silently... Velkor will restart automatically.";

// Describes a release with a single build. Passing another platform's name gives a release that
// has nothing for the running one, and an empty checksum one that cannot be verified.
UpdateInfo release(const std::string& checksum, const std::string& platform = PlatformKey) {
  UpdateInfo u;
  u.Version = "v0.39.0";
  u.Platforms.emplace();
  (*u.Platforms)[platform] = PlatformUpdateInfo{kBuildName, checksum};
  return u;
}

// Runs the updater on a real file in a temporary folder, with fake release sites behind it. Launch
// and exit are replaced by recorders, since the real ones would start the fake build and end the
// test program.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.path() / "velkor";
    testing::writeFile(exe, kOld);
    fs::permissions(exe, fs::perms(0755));
    options.settings = sites.settings();
    options.executable = exe;
    options.arguments = std::vector<std::string>{exe.string(), "--log-level", "debug"};
    options.progress = [this](const std::string& t) { progress.push_back(t); };
    options.launch = [this](const fs::path& p, const std::vector<std::string>& args) -> Result<void> {
      launched.emplace_back(p, args);
      return {};
    };
    options.exit = [this] { ++exits; };
  }

  // The folder holds the old program and nothing else.
  void expectUntouched() {
    // Comparing the whole folder listing also catches a temporary file left beside the program, so
    // tests using this must keep their own files out of `dir`.
    EXPECT_EQ(testing::readFile(exe), kOld);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"velkor"});
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(exits, 0);
  }

  ReleaseSites sites;
  testing::TempDir dir;
  fs::path exe;
  ApplyOptions options;
  std::vector<std::string> progress;
  // Filled by the launch callback, one entry for each start: the program's path and its full
  // argument list, the program's own name included.
  std::vector<std::pair<fs::path, std::vector<std::string>>> launched;
  int exits = 0;
};

TEST_F(ApplyTest, ReplacesTheProgramAndStartsItWithTheSameArguments) {
  sites.cdn.put(kBuildName, kNew);
  // The digest is computed from the same bytes the CDN serves, so the checksum test passes and the
  // replacement goes through.
  ASSERT_OK(ApplyAppUpdate(release(sha256Of(kNew)), options));
  EXPECT_EQ(progress, (std::vector<std::string>{"Downloading update...", kInstalling}));
  EXPECT_EQ(testing::readFile(exe), kNew);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));  // still executable
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, exe);
  EXPECT_EQ(launched[0].second, *options.arguments);
  EXPECT_EQ(exits, 1);
  // One request and no more: when the CDN answers, no second attempt is made there.
  EXPECT_EQ(sites.cdn.requested(), std::vector<std::string>{"/velkor/" + kBuildName});
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left beside it
}

// Each case prepares its own sites and options, runs the update and expects an error text, an
// unchanged folder and no start. `downloads` tells refusals made before any request from failures
// that come after one.
TEST_F(ApplyTest, EveryFailureLeavesTheOldProgram) {
  struct Case {
    const char* name;
    std::function<void(ReleaseSites&, ApplyOptions&)> setup;
    UpdateInfo info;
    // A text that begins with "..." is compared with the end of the message instead.
    std::string error;  // the whole text, or its start when it ends in "..."
    bool downloads;     // whether anything was requested
  };
  const std::string digest = sha256Of(kNew);
  std::string upper = digest;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"no build for this platform", [](ReleaseSites&, ApplyOptions&) {}, release(digest, "windows-amd64"),
       std::string("no update found for platform ") + PlatformKey, false},
      {"no platforms at all", [](ReleaseSites&, ApplyOptions&) {}, UpdateInfo{"v0.39.0", "", "", std::nullopt},
       std::string("no update found for platform ") + PlatformKey, false},
      {"no checksum (as every GitLab release)",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.put(kBuildName, kNew); }, release(""),
       "update has no checksum: download it from the release page", false},
      {"digest differs",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.put(kBuildName, "tampered" + kNew); }, release(digest),
       "checksum mismatch: expected " + digest + ", got " + sha256Of("tampered" + kNew), true},
      {"checksum published in upper case",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.put(kBuildName, kNew); }, release(upper),
       "checksum mismatch: expected " + upper + ", got " + digest, true},
      {"complete answer of a shorter file",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.put(kBuildName, kNew.substr(0, 1000)); }, release(digest),
       "checksum mismatch: expected " + digest + ", got " + sha256Of(kNew.substr(0, 1000)), true},
      {"connection cut in the middle of the download",
       [](ReleaseSites& r, ApplyOptions& o) {
         r.cdn.put(kBuildName, kNew);
         r.cdn.cut(kBuildName, 1000);
         // The legacy address is emptied so that this case rests on the cut CDN answer alone.
         o.settings.legacyReleasesURL.clear();
       },
       release(digest), "failed to download update: GET ...", true},
      {"missing on both sites",
       [](ReleaseSites&, ApplyOptions&) {}, release(digest), "failed to download update, status code: 404", true},
      {"both sites unreachable",
       [](ReleaseSites& r, ApplyOptions&) {
         // A stopped site records no request, so `downloads` is false here. In the next case only
         // the CDN is stopped, and the request that reaches the legacy site makes it true.
         r.cdn.stop();
         r.legacy.stop();
       },
       release(digest), "failed to download update: GET ...", false},
      {"cdn unreachable, legacy 404: the first request's error stays",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.stop(); }, release(digest),
       "failed to download update: GET http://127.0.0.1...", true},
      {"cdn 503, legacy 404: the legacy answer counts",
       [](ReleaseSites& r, ApplyOptions&) { r.cdn.put(kBuildName, "busy", 503); }, release(digest),
       "failed to download update, status code: 404", true},
      {"installed in a system folder",
       [](ReleaseSites& r, ApplyOptions& o) {
         r.cdn.put(kBuildName, kNew);
         o.executable = "/usr/bin/velkor";
       },
       release(digest), "/usr/bin/velkor is installed by the system: update velkor through your package manager",
       false},
      {"not a file",
       [](ReleaseSites& r, ApplyOptions& o) {
         r.cdn.put(kBuildName, kNew);
         // The path lies in a temporary folder whose name differs on each run, so only the end of
         // the message can be compared.
         o.executable = o.executable.parent_path() / "missing";
       },
       release(digest), "...is not a single program file: update velkor through your package manager", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New sites for each case keep the lists of requests apart. The copied options still hold the
    // fixture's callbacks, so progress, starts and exits are recorded in the same members as
    // before.
    ReleaseSites fresh;
    ApplyOptions o = options;
    o.settings = fresh.settings();
    // Only the progress is cleared. The recorded starts and exits are kept, because
    // expectUntouched requires them to stay empty and zero over all the cases.
    progress.clear();
    c.setup(fresh, o);
    auto r = ApplyAppUpdate(c.info, o);
    // A fatal check, because error() may only be asked of a result that failed.
    ASSERT_FALSE(r.has_value());
    const std::string& msg = r.error().message();
    if (c.error.starts_with("...")) {
      // substr(3) drops the leading dots: "...is not a single" is compared as "is not a single".
      // The branch below drops the last three characters in the same way.
      EXPECT_TRUE(msg.ends_with(c.error.substr(3))) << msg;
    } else if (c.error.ends_with("...")) {
      EXPECT_TRUE(msg.starts_with(c.error.substr(0, c.error.size() - 3))) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
    expectUntouched();
    // A request to either of the two sites counts as a download attempt, even when it was answered
    // with an error.
    EXPECT_EQ(!fresh.cdn.requested().empty() || !fresh.legacy.requested().empty(), c.downloads);
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), kInstalling) == progress.end());
  }
}

TEST_F(ApplyTest, FolderTheUserCannotWriteIsLeftAlone) {
  // Root is not held back by permission bits, so the folder made read-only below would still be
  // writable and the refusal would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  sites.cdn.put(kBuildName, kNew);
  fs::permissions(dir.path(), fs::perms(0555));
  auto r = ApplyAppUpdate(release(sha256Of(kNew)), options);
  // The rights are given back before the first check that can leave the test early, so that the
  // folder can still be emptied at the end.
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            exe.string() + " cannot be replaced by this user: update velkor through your package manager");
  expectUntouched();
  // The build was on offer, so the empty list shows that the refusal comes before any download.
  EXPECT_TRUE(sites.cdn.requested().empty());
}

// Runs one successful update for each way to reach the build. `setup` places the file on the site
// that should deliver it, and `verify` looks at the requests to see that this route was taken.
TEST_F(ApplyTest, DownloadRoutes) {
  struct Case {
    const char* name;
    bool cdnMode;
    std::function<void(ReleaseSites&, Settings&)> setup;
    std::function<void(ReleaseSites&)> verify;
  };
  const std::vector<Case> cases = {
      {"cdn base with a trailing slash", true,
       [](ReleaseSites& r, Settings& s) {
         // The expected path has a single slash before the file name, so the base and the name
         // must be joined without doubling it.
         s.releasesURL += "/";
         r.cdn.put(kBuildName, kNew);
       },
       [](ReleaseSites& r) { EXPECT_EQ(r.cdn.requested(), std::vector<std::string>{"/velkor/" + kBuildName}); }},
      {"cdn fails, the legacy site serves the build", true,
       [](ReleaseSites& r, Settings&) {
         // The 500 answer forces the second attempt; the build is only on the legacy site, so a
         // correct file can come from nowhere else.
         r.cdn.put(kBuildName, "gone", 500);
         r.legacy.put(kBuildName, kNew);
       },
       [](ReleaseSites& r) { EXPECT_EQ(r.legacy.requested(), std::vector<std::string>{"/releases/" + kBuildName}); }},
      {"b2 bucket with the token", false, [](ReleaseSites& r, Settings&) { r.b2.put(kBuildName, kNew); },
       [](ReleaseSites& r) {
         auto hits = r.b2.hits();
         // The size is checked fatally before hits[1] is used: the file is the second request to
         // this site. Inside a lambda ASSERT_EQ returns from the lambda only, and the test goes
         // on.
         ASSERT_EQ(hits.size(), 2u);
         EXPECT_EQ(hits[1].path, "/file/velkor-releases/" + kBuildName);
         EXPECT_EQ(hits[1].authorization, r.b2.token());
         EXPECT_TRUE(r.cdn.requested().empty());
       }},
      {"b2 refuses the key: GitLab's release page", false,
       [](ReleaseSites& r, Settings& s) {
         // The build is put on GitLab alone, so the update can succeed only if the refused key
         // leads there.
         s.b2AppKey = "wrong";
         r.gitlab.putAsset("v0.39.0", kBuildName, kNew);
       },
       [](ReleaseSites& r) {
         EXPECT_EQ(r.gitlab.requested(),
                   std::vector<std::string>{"/velkor-team/velkor/-/releases/v0.39.0/downloads/" + kBuildName});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseSites fresh;
    ApplyOptions o = options;
    o.settings = fresh.settings(c.cdnMode);
    // The settings must exist before setup runs, since some cases change them.
    c.setup(fresh, o.settings);
    // The case before has left the new build in place. Without writing the old one back, the
    // comparison below would pass even if nothing were replaced.
    testing::writeFile(exe, kOld);
    ASSERT_OK(ApplyAppUpdate(release(sha256Of(kNew)), o));
    EXPECT_EQ(testing::readFile(exe), kNew);
    c.verify(fresh);
  }
}

// The whole way, as the program goes it: a copy of a small program checks
// for an update on a fake CDN (the environment points it there), replaces its
// own file with the published build, starts it with its own arguments and
// exits. The new build records how it was started.
TEST(ApplyRestart, TheNewBuildRunsInPlaceOfTheOld) {
  ReleaseSites sites;
  testing::TempDir dir;
  // The program gets a folder of its own, while the marker and the log are written one level up,
  // outside the folder being updated.
  const fs::path app = dir.path() / "app";
  fs::create_directories(app);
  const fs::path exe = app / "velkor";
  fs::copy_file(VELKOR_UPDATE_DRIVER_BIN, exe);
  const std::string old = testing::readFile(exe);
  const std::string build = testing::readFile(VELKOR_UPDATE_MARKER_BIN);
  // The manifest carries the digest of the very bytes published below, so the driver can verify
  // what it downloads.
  sites.cdn.put("latest-version.json", manifestJSON("0.39.0", {{PlatformKey, kBuildName, sha256Of(build)}}));
  sites.cdn.put(kBuildName, build);

  // The variables have to be set before the command runs: the driver is a separate process and
  // learns the sites' addresses and the marker's path from its environment.
  testing::ScopedEnv env;
  env.set("VELKOR_UPDATE_MODE", "cloudflare");
  env.set("VELKOR_RELEASES_URL", sites.cdn.baseURL());
  env.set("VELKOR_LEGACY_RELEASES_URL", sites.legacy.baseURL());
  env.set("VELKOR_GITLAB_URL", sites.gitlab.url());
  env.set("VELKOR_SIMULATED_VERSION", std::nullopt);
  const fs::path marker = dir.path() / "marker";
  env.set("VELKOR_TEST_MARKER", marker.string());

  const fs::path log = dir.path() / "driver.log";
  // The quotes keep each path, and 'two words', a single argument for the shell. Error output goes
  // to the log, which the checks below print when something fails.
  int rc = testing::runCommand("'" + exe.string() + "' --log-level debug 'two words' 2>'" + log.string() + "'");
  ASSERT_EQ(rc, 0) << testing::readFile(log);
  EXPECT_EQ(testing::readFile(exe), build);
  // If both programs had the same bytes, the comparison above would prove nothing.
  EXPECT_NE(build, old);

  // The new build starts only once the old process has gone.
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits at most 1000 times 10 ms, about 10 seconds, and ends as soon as the
  // marker appears.
  ASSERT_TRUE(fs::exists(marker)) << testing::readFile(log);
  // One line for the running file, then one for each argument, starting with the program's own
  // path. "two words" on a single line shows that the arguments are passed on without being split
  // again.
  EXPECT_EQ(testing::readFile(marker),
            "exe " + exe.string() + "\narg " + exe.string() + "\narg --log-level\narg debug\narg two words\n");
  EXPECT_NE(testing::readFile(log).find(kInstalling), std::string::npos);
}

// The release's tarball as scripts/package makes it: one folder with both
// programs (and the change log).
std::string makeTarball(const fs::path& work, const std::map<std::string, std::string>& files) {
  // The tree has its own sub-folder so that the archive, written beside it, does not pack itself.
  const fs::path tree = work / "tree";
  for (const auto& [name, content] : files) {
    fs::create_directories((tree / name).parent_path());
    testing::writeFile(tree / name, content);
  }
  const fs::path out = work / "release.tar.gz";
  // Packing "." from inside the tree gives member names such as
  // "./velkor-0.39.0-linux-x86_64/velkor", with a leading "./" that the reader has to cope with.
  int rc = testing::runCommand("tar -C '" + tree.string() + "' -czf '" + out.string() + "' .");
  EXPECT_EQ(rc, 0);
  return testing::readFile(out);
}

TEST_F(ApplyTest, TakesTheProgramOutOfTheReleaseTarball) {
  const std::string tarName = "velkor-0.39.0-linux-x86_64.tar.gz";
  // The tarball is built away from the fixture's folder, which is expected to hold just the
  // program.
  testing::TempDir work;
  // The program and velkor-cli have different contents, so taking the wrong member would show in
  // the comparison below.
  const std::string tarball = makeTarball(work.path(), {{"velkor-0.39.0-linux-x86_64/CHANGELOG.md", "notes"},
                                                        {"velkor-0.39.0-linux-x86_64/velkor-cli", "cli build"},
                                                        {"velkor-0.39.0-linux-x86_64/velkor", kNew}});
  sites.cdn.put(tarName, tarball);
  // The checksum is that of the tarball, the file that is downloaded, and not of the program
  // inside it.
  UpdateInfo info = release(sha256Of(tarball));
  (*info.Platforms)[PlatformKey].Filename = tarName;
  ASSERT_OK(ApplyAppUpdate(info, options));
  EXPECT_EQ(testing::readFile(exe), kNew);
  // makeTarball writes its files without execute rights, so the 0755 here cannot come from the
  // archive.
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_EQ(exits, 1);
}

// The digest is computed from each published file, damaged or not. The checksum therefore matches,
// and the error has to come from reading the archive.
TEST_F(ApplyTest, ATarballWithoutTheProgramOrNotATarballLeavesTheOldProgram) {
  const std::string tarName = "velkor-0.39.0-linux-x86_64.tar.gz";
  testing::TempDir work;
  const std::string onlyCli = makeTarball(work.path(), {{"velkor-0.39.0-linux-x86_64/velkor-cli", kNew}});
  // In order: a sound archive that lacks the program, bytes that are not gzip at all, and a gzip
  // stream cut in half.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {onlyCli, "update archive holds no velkor program"},
      {kNew, "update archive is damaged: gzip: incorrect header check"},
      {onlyCli.substr(0, onlyCli.size() / 2), "update archive is damaged: gzip: unexpected end of data"},
  };
  for (const auto& [published, error] : cases) {
    SCOPED_TRACE(error);
    sites.cdn.put(tarName, published);
    UpdateInfo info = release(sha256Of(published));
    (*info.Platforms)[PlatformKey].Filename = tarName;
    auto r = ApplyAppUpdate(info, options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), error);
    expectUntouched();
  }
}

// The other names each come close: "velkor-cli" and "velkor.desktop" start with the wanted name
// and "xvelkor" ends with it. Only "a/b/velkor" has it as its whole last part, at whatever depth.
TEST(Tarball, FindsTheFileByItsWholeLastName) {
  testing::TempDir work;
  const std::string tarball = makeTarball(work.path(), {{"a/velkor-cli", "cli"}, {"a/b/xvelkor", "x"},
                                                        {"a/velkor.desktop", "entry"}, {"a/b/velkor", "program"}});
  auto found = FileFromTarball(tarball, "velkor");
  ASSERT_OK(found);
  EXPECT_EQ(*found, "program");
  // The wanted file has only 7 bytes, yet 1000 is too small: tar gives each member a 512-byte
  // header and pads its content to 512 bytes, so four small files already take 4096. The limit is
  // on the unpacked archive, not on the file found.
  auto tooLarge = FileFromTarball(tarball, "velkor", 1000);
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_TRUE(tooLarge.error().message().starts_with("update archive is damaged: larger than 1000 bytes"));
  EXPECT_TRUE(IsTarball("velkor-1.0.0-linux-x86_64.tar.gz"));
  EXPECT_FALSE(IsTarball("velkor-0.39.0-linux-amd64"));
}

// A program of the Debian package is never replaced: the user is told where
// the release's package is.
TEST_F(ApplyTest, APackagedProgramNamesTheReleasesDebianPackage) {
  const std::string deb = "velkor_0.39.0_amd64.deb";
  UpdateInfo info = release(sha256Of(kNew));
  (*info.Platforms)[DebianPackageKey] = PlatformUpdateInfo{deb, sha256Of("package")};
  // The build is on offer, so the empty list of requests checked further down means that the
  // update was refused and not that the file was missing.
  sites.cdn.put(kBuildName, kNew);
  const std::string link = sites.cdn.baseURL() + "/" + deb;

  // Only the path is examined here: the test needs no program to exist under /usr/bin.
  auto manual = ManualUpdateFor(info, options.settings, "/usr/bin/velkor");
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(manual->link, link);
  EXPECT_EQ(manual->message, "Velkor v0.39.0 is available. This copy cannot replace itself (it belongs to the "
                             "system's packages or to another user): download " + link +
                                 " and install it with \"sudo apt-get install ./" + deb + "\"");

  options.executable = "/usr/bin/velkor";
  auto r = ApplyAppUpdate(info, options);
  ASSERT_FALSE(r.has_value());
  // With a Debian package in the release the refusal ends with its link. The same refusal in the
  // failure table has no such package and stops at "package manager".
  EXPECT_EQ(r.error().message(),
            "/usr/bin/velkor is installed by the system: update velkor through your package manager (" + link + ")");
  EXPECT_TRUE(sites.cdn.requested().empty());
  // The fixture's own program is not the one being updated here, and it must stay as it was.
  EXPECT_EQ(testing::readFile(exe), kOld);

  // B2 route: the bucket needs a key, so the link is GitLab's release page.
  Settings b2 = sites.settings(false);
  auto viaB2 = ManualUpdateFor(info, b2, "/usr/bin/velkor");
  ASSERT_TRUE(viaB2.has_value());
  // The link is put together from the GitLab address, the project, the release's tag and the
  // package's file name.
  EXPECT_EQ(viaB2->link, b2.gitlabURL + "/" + b2.gitlabProject + "/-/releases/v0.39.0/downloads/" + deb);

  // A release without a Debian package: the reason, and no link.
  auto noDeb = ManualUpdateFor(release(sha256Of(kNew)), options.settings, "/usr/bin/velkor");
  // A value is still returned without a package, so the caller can tell "install by hand" from
  // "can update itself", which is the empty result expected at the end.
  ASSERT_TRUE(noDeb.has_value());
  EXPECT_EQ(noDeb->link, "");
  EXPECT_EQ(noDeb->message, "Velkor v0.39.0 is available, but /usr/bin/velkor is installed by the system: update "
                            "velkor through your package manager");

  // A program the user may replace installs the release itself.
  EXPECT_FALSE(ManualUpdateFor(info, options.settings, exe).has_value());
}

}  // namespace
}  // namespace velkor::updater
