// Profiles: snapshots of AddOnSettings.txt saved, listed, applied and deleted;
// the JSON form of a profile; the errors; damaged lists; hostile IDs that try
// to name files outside the profiles folder; concurrent saves and deletes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "profile/manager.h"
#include "profile/parser.h"
#include "support/host.h"
#include "support/test_support.h"

namespace velkor::profile {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using velkor::testing::readFile;
using velkor::testing::TempDir;
using velkor::testing::TempHome;
using velkor::testing::writeFile;

// A store that only answers GetConfig, over a folder of the test's choosing.
class FakeStorer : public store::LocalStorer {
 public:
  // GetConfig reads this field at every call, so a test can move or clear the AddOns folder after
  // the manager has been built.
  std::string addonPath;
  // While set, GetConfig fails with this error before it looks at addonPath; reset() restores the
  // normal answer.
  std::optional<Error> configError;

  std::string GetActiveContext() const override { return "default"; }
  Result<store::Config> GetConfig() const override {
    if (configError) return fail(*configError);
    store::Config cfg;
    cfg.AddonPath = addonPath;
    return cfg;
  }
  Result<void> Install(const domain::AddonMetadata&, std::string_view) override { return unused(); }
  Result<std::vector<domain::Addon>> ListInstalled() const override { return unused(); }
  Result<void> Remove(const std::string&) override { return unused(); }
  Result<void> SaveConfig(const store::Config&) override { return unused(); }
  Result<void> SetActiveContext(const std::string&) override { return unused(); }
  Result<void> UpdateAddonMetadata(const domain::Addon&) override { return unused(); }

 private:
  // Returning the bare std::unexpected lets one helper serve every override, since it converts to
  // Result<void> as well as to the Result of a list.
  static std::unexpected<Error> unused() { return fail("not used by profiles"); }
};

// A temporary home with a game folder "<home>/game" whose AddOns folder is the
// active context's.
struct ProfilesEnv {
  // Members are initialised in the order written here: the paths below are built from home, and
  // mgr takes storer, so neither may move behind its users.
  TempHome home;
  std::shared_ptr<FakeStorer> storer = std::make_shared<FakeStorer>();
  std::unique_ptr<Manager> mgr = NewManager(storer);
  stdfs::path game = home.path() / "game";
  stdfs::path settings = game / "AddOnSettings.txt";
  stdfs::path profiles = home.path() / ".velkor" / "profiles";
  stdfs::path manifest = profiles / "profiles.json";

  // Makes the AddOns folder but no AddOnSettings.txt. A test has to write the settings itself
  // before save(), which otherwise records a failure.
  ProfilesEnv() {
    stdfs::create_directories(game / "AddOns");
    storer->addonPath = (game / "AddOns").string();
  }
  stdfs::path snapshot(const std::string& id) const { return profiles / (id + ".txt"); }
  // Saves a profile and returns its entry (the last of the list).
  Profile save(const std::string& name) {
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    auto r = mgr->SaveProfile(name);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    auto list = mgr->ListProfiles();
    EXPECT_TRUE(list.has_value() && !list->empty());
    // After a failed or empty listing an empty Profile is returned, because back() on an empty
    // vector is undefined; the expectation above has already marked the test as failed.
    return list && !list->empty() ? list->back() : Profile{};
  }
};

// Settings as the game writes them, with CRLF line ends and a last line
// without one, so any rewriting instead of copying shows.
const std::string kSettingsA =
    "#Version 101044\r\n#AddOnsEnabled 1\r\n#Default\r\nLibAddonMenu-2.0 1\r\npChat 0\r\n"
    "#EU Megaserver-Zoë's Alt\r\nCombat Metrics 1";
// Differs from kSettingsA in every respect the tests look at: LF line ends, no character section,
// and both addons switched the other way (LibAddonMenu-2.0 from 1 to 0, pChat from 0 to 1).
const std::string kSettingsB = "#Version 101044\n#Default\nLibAddonMenu-2.0 0\npChat 1\n";

// Sets TZ for the lifetime of the object.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv runs, since the pointer from getenv may become invalid
    // once the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all. The destructor then removes the variable, because an empty
  // TZ is not the same as none.
  std::optional<std::string> old_;
};

// Adds the time of day to the day count since 1970, without using the local zone. Dates before
// 1970 come out negative: 1969-12-31 23:59:59 with 750000000 ns is -1 day plus 86399.75 s, that is
// -0.25 s.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns) {
  auto days = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(mo) / std::chrono::day(d));
  return std::chrono::system_clock::time_point(days + std::chrono::hours(h) + std::chrono::minutes(mi) +
                                               std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
}

// Mode 0555: everyone can list and enter the folder, but creating, renaming or deleting entries
// needs the missing write bit.
constexpr stdfs::perms kReadOnlyDir = stdfs::perms::owner_read | stdfs::perms::owner_exec |
                                      stdfs::perms::group_read | stdfs::perms::group_exec |
                                      stdfs::perms::others_read | stdfs::perms::others_exec;
// Mode 0755, which is also what a folder created with 0777 gets under umask 022.
constexpr stdfs::perms kOpenDir = kReadOnlyDir | stdfs::perms::owner_write;

// ---- IDs ---------------------------------------------------------------------------

TEST(ProfileID, OnlyLowerCaseVersion4UUIDsPass) {
  struct Case {
    std::string id;
    bool ok;
  };
  // A valid ID has 4 as the first digit of its third group and 8, 9, a or b as the first digit of
  // its fourth; the accepted rows cover all four variants. The row with an embedded NUL and the
  // last row are 36 characters long, so a length check alone would let them through.
  const std::vector<Case> cases = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7", true},
      {"7c9e6679-7425-40de-844b-e07fc1f90ae7", true},   // variant 8
      {"7c9e6679-7425-40de-b44b-e07fc1f90ae7", true},   // variant b
      {"7C9E6679-7425-40DE-944B-E07FC1F90AE7", false},  // upper case
      {"7c9e6679-7425-40de-944B-e07fc1f90ae7", false},  // one upper-case digit
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},  // version 1
      {"7c9e6679-7425-50de-944b-e07fc1f90ae7", false},  // version 5
      {"7c9e6679-7425-40de-c44b-e07fc1f90ae7", false},  // Microsoft variant
      {"7c9e6679-7425-40de-744b-e07fc1f90ae7", false},  // NCS variant
      {"00000000-0000-0000-0000-000000000000", false},  // nil UUID
      {"7c9e667974254-0de-944b-e07fc1f90ae7", false},   // hyphen moved
      {"7c9e6679742540de944be07fc1f90ae7", false},      // no hyphens
      {"{7c9e6679-7425-40de-944b-e07fc1f90ae7}", false},
      {"7c9e6679-7425-40de-944b-e07fc1f90ae", false},     // 35 characters
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7a", false},   // 37 characters
      {"7c9e6679-7425-40de-944b-e07fc1f90ag7", false},    // not hexadecimal
      {"7c9e6679-7425-40de-944b-e07fc1f90ae7.txt", false},
      {std::string("7c9e6679-7425-40de-944b-e07fc1f90a\0e", 36), false},
      {"", false},
      {"../../x", false},
      {"/etc/passwd", false},
      {"..\\..\\x", false},
      {"7c9e6679-7425-40de-944b-e07fc1f9/../", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = ValidateProfileID(c.id);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      // The ID is compared in full, so for the row with an embedded NUL the message must not stop
      // at that byte.
      EXPECT_EQ(r.error().message(), "invalid profile id: " + c.id);
      EXPECT_TRUE(r.error().is(ErrorKind::InvalidArgument));
    }
  }
}

TEST(ProfileID, NewIDsAreValidAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto id = newProfileID();
    ASSERT_OK(id);
    // Runs the generator against the validator: if the two disagreed on version, variant or letter
    // case, a saved profile could not be applied or deleted afterwards.
    ASSERT_OK(ValidateProfileID(*id));
    // insert().second is false for an ID already in the set, so a repeat within the 2000 shows up
    // here with its text.
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
}

// ---- JSON form ---------------------------------------------------------------------------

TEST(ProfileJSON, CreatedAtIsRFC3339WithFractionAndLocalOffset) {
  struct Case {
    const char* tz;
    std::chrono::system_clock::time_point t;
    std::string text;
  };
  // POSIX TZ strings count hours west of Greenwich as positive: "CET-1" is one hour ahead of UTC,
  // and "<-0330>3:30" turns 10:48 into 07:18. The summer row also moves the date, as 22:30 plus
  // two hours is 00:30 on 2 July. Trailing zeros of the fraction are dropped, so 5000000 ns gives
  // ".005" and 0 ns gives no fraction. The 1969 row needs rounding down to the earlier second,
  // since its count is negative.
  const std::vector<Case> cases = {
      {"UTC0", utc(2026, 12, 18, 10, 48, 34, 123456789), "2026-12-18T10:48:34.123456789Z"},
      {"CET-1", utc(2026, 12, 18, 10, 48, 34, 123456789), "2026-12-18T11:48:34.123456789+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 7, 1, 22, 30, 0, 5000000), "2026-07-02T00:30:00.005+02:00"},
      {"<-0330>3:30", utc(2026, 12, 18, 10, 48, 34, 120000000), "2026-12-18T07:18:34.12-03:30"},
      {"UTC0", utc(2026, 12, 18, 10, 48, 34, 500000000), "2026-12-18T10:48:34.5Z"},
      {"UTC0", utc(2026, 12, 18, 10, 48, 34, 0), "2026-12-18T10:48:34Z"},
      {"UTC0", utc(1969, 12, 31, 23, 59, 59, 750000000), "1969-12-31T23:59:59.75Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Must be in place before encoding, which takes the offset from the local zone. It ends with
    // each pass, so the next row starts from the original TZ.
    ScopedTZ tz(c.tz);
    Profile p{"7c9e6679-7425-40de-944b-e07fc1f90ae7", "Raid night", c.t};
    const std::string text = json::encode(p);
    EXPECT_EQ(text, R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Raid night","created_at":")" + c.text +
                        "\"}");
    auto back = json::decode<Profile>(text);
    ASSERT_OK(back);
    // The nanoseconds have to survive the round trip as well: a reader that stopped at
    // milliseconds would fail on the .123456789 rows.
    EXPECT_EQ(*back, p);
  }
}

TEST(ProfileJSON, ReadsAnyOffsetAndRefusesMalformedTimes) {
  // The accepted texts all name this one instant: 11:48:34 minus 1:00 and 05:18:34 plus 5:30 are
  // both 10:48:34 UTC. The last text has 13 fraction digits; those after the ninth are below a
  // nanosecond and are dropped.
  const auto t = utc(2026, 12, 18, 10, 48, 34, 123000000);
  for (const std::string text : {"2026-12-18T10:48:34.123Z", "2026-12-18t10:48:34.123z",
                                 "2026-12-18T11:48:34.123+01:00", "2026-12-18T05:18:34.123-05:30",
                                 "2026-12-18T10:48:34.1230000000001Z"}) {
    SCOPED_TRACE(text);
    auto p = json::decode<Profile>(R"({"id":"x","name":"n","created_at":")" + text + "\"}");
    ASSERT_OK(p);
    EXPECT_EQ(p->CreatedAt, t);
  }
  // Each text breaks the form in its own way: a blank for the T, no offset, month 13, 30 February,
  // hour 24, a dot without digits, an offset without a colon, or a character left over at the end.
  for (const std::string text : {"yesterday", "2026-12-18 10:48:34Z", "2026-12-18T10:48:34", "2026-13-18T10:48:34Z",
                                 "2026-02-30T10:48:34Z", "2026-12-18T24:00:00Z", "2026-12-18T10:48:34.Z",
                                 "2026-12-18T10:48:34+0100", "2026-12-18T10:48:34+01:00x"}) {
    SCOPED_TRACE(text);
    auto p = json::decode<Profile>(R"({"id":"x","name":"n","created_at":")" + text + "\"}");
    ASSERT_FALSE(p.has_value());
    // Searches for the part that quotes the bad text, leaving room for whatever the JSON decoder
    // puts around it.
    EXPECT_NE(p.error().message().find("invalid created_at time \"" + text + "\""), std::string::npos)
        << p.error().message();
  }
}

// ---- Main paths --------------------------------------------------------------------------

TEST(Profiles, ListBeforeAnySaveIsEmptyAndCreatesTheFolder) {
  ProfilesEnv env;
  // The permissions checked below depend on the umask, so it is fixed for this one call. It is put
  // back before the first ASSERT, which could leave the test early and pass the changed mask on to
  // later tests.
  mode_t old = ::umask(022);
  auto list = env.mgr->ListProfiles();
  ::umask(old);
  ASSERT_OK(list);
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(stdfs::is_directory(env.profiles));
  EXPECT_EQ(stdfs::status(env.profiles).permissions(), kOpenDir);
  EXPECT_EQ(stdfs::status(env.profiles.parent_path()).permissions(), kOpenDir);
  // Listing creates the folder but no list file; a missing file counts as an empty list.
  EXPECT_FALSE(stdfs::exists(env.manifest));
  auto where = profilesDir();
  ASSERT_OK(where);
  EXPECT_EQ(*where, env.home.path() / ".velkor" / "profiles");
}

TEST(Profiles, SaveListApplyDeleteRestoresTheExactBytes) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  // These two readings bracket the save. CreatedAt is read back from the list file, so the lower
  // bound holds only if the stored time keeps its full fraction; cut to whole seconds it could
  // fall before this value.
  const auto before = std::chrono::system_clock::now();
  ASSERT_OK(env.mgr->SaveProfile("Raid night"));
  const auto after = std::chrono::system_clock::now();

  auto list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  const Profile p = list->front();
  EXPECT_OK(ValidateProfileID(p.ID));
  EXPECT_EQ(p.Name, "Raid night");
  EXPECT_GE(p.CreatedAt, before);
  EXPECT_LE(p.CreatedAt, after);
  EXPECT_EQ(readFile(env.snapshot(p.ID)), kSettingsA);

  // The list file: a two-space indented array, keys in field order, no final line break.
  const std::string manifest = readFile(env.manifest);
  // The time is encoded again from the listed profile, because the test cannot know it beforehand.
  // Both encodings use the same local zone, so the texts must match.
  const std::string createdAt = json::Json(p)["created_at"].get<std::string>();
  EXPECT_EQ(manifest, "[\n  {\n    \"id\": \"" + p.ID + "\",\n    \"name\": \"Raid night\",\n    \"created_at\": \"" +
                          createdAt + "\"\n  }\n]");
  // The mask leaves the nine permission bits, which must be 0644.
  EXPECT_EQ(stdfs::status(env.manifest).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                stdfs::perms::others_read);

  // The game changes its settings; applying brings back the saved bytes.
  writeFile(env.settings, kSettingsB);
  // Narrowed to 0600, so that a replacement file created with the usual wider bits would be
  // noticed after applying.
  stdfs::permissions(env.settings, stdfs::perms::owner_read | stdfs::perms::owner_write);
  ASSERT_OK(env.mgr->ApplyProfile(p.ID));
  EXPECT_EQ(readFile(env.settings), kSettingsA);
  EXPECT_EQ(stdfs::status(env.settings).permissions(), stdfs::perms::owner_read | stdfs::perms::owner_write)
      << "the settings file keeps its permission bits";
  auto states = ParseAddOnSettings(env.settings);
  ASSERT_OK(states);
  // pChat is 0 in kSettingsA and 1 in kSettingsB, so false shows that the parser sees the restored
  // settings.
  EXPECT_FALSE(states->at("pChat"));

  ASSERT_OK(env.mgr->DeleteProfile(p.ID));
  list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  EXPECT_TRUE(list->empty());
  // Deleting the last profile writes an empty array and keeps the list file.
  EXPECT_EQ(readFile(env.manifest), "[]");
  EXPECT_FALSE(stdfs::exists(env.snapshot(p.ID)));
  EXPECT_EQ(readFile(env.settings), kSettingsA) << "deleting a profile leaves the settings alone";
  // Nothing but the list is left: no temporary files.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(env.profiles), stdfs::directory_iterator()), 1);
  // The two entries are AddOns and AddOnSettings.txt; a temporary file left by applying would make
  // three.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(env.game), stdfs::directory_iterator()), 2);
}

TEST(Profiles, SavingTwiceWithOneNameGivesTwoEntriesInSavingOrder) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  Profile first = env.save("Main");
  // Other settings between the saves make the two snapshots distinguishable, although the profiles
  // share a name.
  writeFile(env.settings, kSettingsB);
  Profile second = env.save("Main");
  Profile third = env.save("Other");

  auto list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, first.ID);
  EXPECT_EQ((*list)[1].ID, second.ID);
  EXPECT_EQ((*list)[2].ID, third.ID);
  EXPECT_NE(first.ID, second.ID);
  EXPECT_EQ((*list)[0].Name, "Main");
  EXPECT_EQ((*list)[1].Name, "Main");
  // Equal times are allowed, since two quick saves can get the same clock reading.
  EXPECT_LE((*list)[0].CreatedAt, (*list)[1].CreatedAt);
  EXPECT_EQ(readFile(env.snapshot(first.ID)), kSettingsA);
  EXPECT_EQ(readFile(env.snapshot(second.ID)), kSettingsB);

  // Deleting the middle one keeps the others in order.
  ASSERT_OK(env.mgr->DeleteProfile(second.ID));
  list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 2u);
  // Whole entries are compared, so rewriting the list for a deletion must not change the name or
  // time of the profiles that stay.
  EXPECT_EQ((*list)[0], first);
  EXPECT_EQ((*list)[1], third);
}

TEST(Profiles, ApplyCreatesAMissingSettingsFileAndWritesThroughALink) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  Profile p = env.save("Main");

  stdfs::remove(env.settings);
  // The settings file has just been removed, so there are no old permission bits to take over and
  // no old content to replace.
  ASSERT_OK(env.mgr->ApplyProfile(p.ID));
  EXPECT_EQ(readFile(env.settings), kSettingsA);

  // A settings file that is a symbolic link keeps its link; the linked file gets the bytes.
  const stdfs::path real = env.home.path() / "synced" / "AddOnSettings.txt";
  writeFile(real, kSettingsB);
  stdfs::remove(env.settings);
  stdfs::create_symlink(real, env.settings);
  ASSERT_OK(env.mgr->ApplyProfile(p.ID));
  // Renaming a new file onto the link's own path would turn it into a regular file and leave the
  // linked one with the old settings.
  EXPECT_TRUE(stdfs::is_symlink(env.settings));
  EXPECT_EQ(readFile(real), kSettingsA);
}

TEST(Profiles, TrailingSeparatorOfTheAddOnsFolderStillFindsTheGameFolder) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  // With a trailing separator, parent_path() yields the AddOns folder itself and not the game
  // folder, so the separators have to be dropped before going one level up. The last check of this
  // test looks for a settings file written one level too deep.
  env.storer->addonPath = (env.game / "AddOns").string() + "//";
  Profile p = env.save("Main");
  EXPECT_EQ(readFile(env.snapshot(p.ID)), kSettingsA);
  writeFile(env.settings, kSettingsB);
  ASSERT_OK(env.mgr->ApplyProfile(p.ID));
  EXPECT_EQ(readFile(env.settings), kSettingsA);
  EXPECT_FALSE(stdfs::exists(env.game / "AddOns" / "AddOnSettings.txt"));
}

// ---- Errors ------------------------------------------------------------------------------

TEST(Profiles, SaveErrorsNameTheCauseAndWriteNothing) {
  ProfilesEnv env;
  // No AddOns folder in the active context.
  env.storer->addonPath = "";
  auto r = env.mgr->SaveProfile("Main");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "addon path not configured");

  // The configuration cannot be read: its error comes back as it is.
  env.storer->configError = Error("config broken", ErrorKind::Parse);
  r = env.mgr->SaveProfile("Main");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "config broken");
  // Has to be cleared before the next case, because GetConfig would go on returning this error
  // whatever addonPath holds.
  env.storer->configError.reset();

  // The game never wrote its settings file.
  env.storer->addonPath = (env.game / "AddOns").string();
  r = env.mgr->SaveProfile("Main");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "AddOnSettings.txt not found. Have you logged into the game yet?");

  // The settings "file" is a folder.
  stdfs::create_directories(env.settings);
  // Something now exists at the settings path, so the "not found" answer of the previous case no
  // longer applies and the file type decides.
  r = env.mgr->SaveProfile("Main");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "failed to copy settings file: " + env.settings.string() + " is not a regular file");

  EXPECT_FALSE(stdfs::exists(env.manifest));
  // The profiles folder may or may not have been made before the failure, but if it exists it must
  // hold neither a snapshot nor a temporary file.
  EXPECT_TRUE(!stdfs::exists(env.profiles) || stdfs::is_empty(env.profiles));
}

TEST(Profiles, ApplyErrorsLeaveTheSettingsFileAsItWas) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  Profile p = env.save("Main");
  // From here on the settings differ from the snapshot of p, so applying that profile by mistake
  // would show in the final comparison.
  writeFile(env.settings, kSettingsB);

  // The snapshot file was deleted behind the manager's back.
  Profile gone = env.save("Gone");
  stdfs::remove(env.snapshot(gone.ID));
  auto r = env.mgr->ApplyProfile(gone.ID);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "profile data not found");

  // A valid ID that was never saved.
  r = env.mgr->ApplyProfile("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "profile data not found");

  // The snapshot is a folder.
  Profile folder = env.save("Folder");
  stdfs::remove(env.snapshot(folder.ID));
  stdfs::create_directory(env.snapshot(folder.ID));
  // An existence check passes for a folder, so this case gets as far as the copy and fails there
  // with a different message from the two before.
  r = env.mgr->ApplyProfile(folder.ID);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to apply profile: " + env.snapshot(folder.ID).string() + " is not a regular file");

  // No AddOns folder configured.
  env.storer->addonPath = "";
  // The snapshot of p is intact, which leaves the missing AddOns folder as the one cause of this
  // failure.
  r = env.mgr->ApplyProfile(p.ID);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "addon path not configured");

  EXPECT_EQ(readFile(env.settings), kSettingsB);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(env.game), stdfs::directory_iterator()), 2);
}

TEST(Profiles, DeletingAnUnknownIDLeavesTheListUnchanged) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  Profile p = env.save("Main");
  const std::string before = readFile(env.manifest);
  // An ID that is valid but unknown is not an error: the profile is already absent, so the
  // deletion succeeds.
  ASSERT_OK(env.mgr->DeleteProfile("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
  EXPECT_EQ(readFile(env.manifest), before);
  EXPECT_EQ(readFile(env.snapshot(p.ID)), kSettingsA);
}

// Copies that cannot be written (read-only folders) fail with the write error
// and leave the target and the list exactly as they were.
TEST(Profiles, FailedCopiesLeaveTargetsAsTheyWere) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  Profile p = env.save("Main");
  writeFile(env.settings, kSettingsB);
  const std::string manifestBefore = readFile(env.manifest);
  // Everybody may read and enter, nobody may write into the game and profiles folders.
  stdfs::permissions(env.home.path(), kReadOnlyDir | stdfs::perms::owner_write);
  // The home folder and this one stay open for reading and entering, so that another user can
  // reach the paths below. Otherwise the calls would fail on the way there and not at creating the
  // temporary file.
  stdfs::permissions(env.home.path() / ".velkor", kReadOnlyDir | stdfs::perms::owner_write);
  stdfs::permissions(env.game, kReadOnlyDir);
  stdfs::permissions(env.profiles, kReadOnlyDir);

  // Permission bits do not stop root, so the calls run as a user whom they bind. The body answers
  // with a number for each outcome, and the expectations are made outside on that number.
  int rc = velkor::testing::hostAsUnprivileged([&]() -> int {
    auto applied = env.mgr->ApplyProfile(p.ID);
    if (applied.has_value()) return 2;
    // find() != 0 means the message does not start with this text. What follows the folder name is
    // left open.
    if (applied.error().message().find("failed to apply profile: create temporary file in " + env.game.string()) != 0) {
      return 3;
    }
    auto saved = env.mgr->SaveProfile("Second");
    if (saved.has_value()) return 4;
    if (saved.error().message().find("failed to copy settings file: create temporary file in " +
                                     env.profiles.string()) != 0) {
      return 5;
    }
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "cannot run as a user without write access";
  EXPECT_EQ(rc, 0) << "2/4: reported success, 3/5: wrong error text";
  EXPECT_EQ(readFile(env.settings), kSettingsB);
  EXPECT_EQ(readFile(env.manifest), manifestBefore);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(env.game), stdfs::directory_iterator()), 2);
  // The snapshot of "Main" and profiles.json; the failed second save must have added nothing.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(env.profiles), stdfs::directory_iterator()), 2);
}

TEST(Profiles, CopyFileRefusesWhatIsNotARegularFile) {
  TempDir tmp;
  // The target exists beforehand, so a copy that emptied it before checking the source would be
  // caught by the last line.
  writeFile(tmp / "dest.txt", "keep me");
  auto r = copyFile(tmp / "missing.txt", tmp / "dest.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound)) << r.error().message();
  stdfs::create_directory(tmp / "folder");
  r = copyFile(tmp / "folder", tmp / "dest.txt");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), (tmp / "folder").string() + " is not a regular file");
  EXPECT_EQ(readFile(tmp / "dest.txt"), "keep me");
}

// ---- Damaged list -------------------------------------------------------------------------

// A list that cannot be read is reported by every operation that reads it and
// is never overwritten; snapshots stay where they are.
TEST(Profiles, DamagedListIsReportedAndLeftAlone) {
  // An empty file is among the damaged ones: it is not valid JSON. The literal null, by contrast,
  // is accepted as an empty list in the next test.
  const std::vector<std::string> damaged = {
      "not json",
      "[{\"id\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\", \"name\": \"Main\"",  // cut short
      "{\"id\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\"}",                     // not a list
      "[{\"id\": 5, \"name\": \"Main\"}]",                                       // wrong type
      "[{\"id\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\", \"created_at\": \"yesterday\"}]",
      "",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    ProfilesEnv env;
    writeFile(env.settings, kSettingsA);
    const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    // Placed by hand under a valid ID, so that there is a snapshot which the refused deletion
    // could lose and the later apply can use.
    writeFile(env.snapshot(id), kSettingsB);
    writeFile(env.manifest, text);
    const std::string prefix = "failed to read " + env.manifest.string() + ": ";

    auto list = env.mgr->ListProfiles();
    ASSERT_FALSE(list.has_value());
    // rfind with position 0 tries a match at the start alone, so this asks whether the message
    // begins with the prefix; the parser's own text follows it.
    EXPECT_EQ(list.error().message().rfind(prefix, 0), 0u) << list.error().message();
    EXPECT_TRUE(list.error().is(ErrorKind::Parse));

    auto saved = env.mgr->SaveProfile("New");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message().rfind(prefix, 0), 0u) << saved.error().message();

    // The list has to be read before the snapshot is removed. In the other order this call would
    // report the error with the snapshot already gone, and the check below would fail.
    auto deleted = env.mgr->DeleteProfile(id);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message().rfind(prefix, 0), 0u) << deleted.error().message();

    EXPECT_EQ(readFile(env.manifest), text);
    EXPECT_EQ(readFile(env.snapshot(id)), kSettingsB);
    // Applying does not consult the list.
    ASSERT_OK(env.mgr->ApplyProfile(id));
    EXPECT_EQ(readFile(env.settings), kSettingsB);
  }
}

TEST(Profiles, ANullListReadsAsEmpty) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  writeFile(env.manifest, "null");
  auto list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  EXPECT_TRUE(list->empty());
  // Saving over "null" has to replace it with a proper array, which the listing after it reads
  // back with this one entry.
  Profile p = env.save("Main");
  list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), p);
}

// ---- Hostile IDs --------------------------------------------------------------------------

// IDs that would name files outside the profiles folder (or files in it that
// the manager never made) are refused by ApplyProfile and DeleteProfile before
// anything is read, written or deleted.
TEST(Profiles, HostileIDsAreRefusedAndTouchNothing) {
  ProfilesEnv env;
  TempDir outside;
  writeFile(env.settings, kSettingsA);
  Profile kept = env.save("Main");

  // This ID and the next have the shape of a UUID and would stay inside the profiles folder. They
  // are refused for version and letter case, even though files with matching names are put there
  // below.
  const std::string v1 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string upper = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  // Every file a hostile ID could reach, with its content.
  const std::vector<std::pair<stdfs::path, std::string>> victims = {
      {env.home.path() / "x.txt", "home file"},                    // "../../x"
      {env.home.path() / ".velkor" / "y.txt", "velkor file"},      // "../y"
      {outside / "victim.txt", "outside file"},                    // absolute path
      {env.snapshot(v1), "v1 snapshot"},                           // a version-1 UUID
      {env.snapshot(upper), "upper-case snapshot"},                // upper-case spelling
      {env.game / "AddOns" / "z.txt", "addons file"},              // "../../game/AddOns/z"
  };
  for (const auto& [path, content] : victims) writeFile(path, content);
  // A hand-edited list entry with a hostile ID is not deleted either.
  {
    auto list = env.mgr->ListProfiles();
    ASSERT_OK(list);
    // Added behind the manager's back, to show that being in the list does not make an ID
    // acceptable.
    list->push_back(Profile{"../../x", "Hostile", std::chrono::system_clock::now()});
    writeFile(env.manifest, json::dump(json::Json(*list), 2));
  }
  // Read after the hand edit, so the final comparison also requires the hostile entry to remain in
  // place.
  const std::string manifestBefore = readFile(env.manifest);

  // Most of these lead to one of the files above once ".txt" is added. The last starts with a
  // valid UUID but climbs three levels, back to x.txt in the home folder, so checking just the
  // beginning of an ID would not be enough.
  const std::vector<std::string> hostile = {
      "../../x", "../y", (outside / "victim").string(), v1, upper, "../../game/AddOns/z",
      "", ".", "..", "../profiles.json", "7c9e6679-7425-40de-944b-e07fc1f90ae7/../../../x",
  };
  for (const auto& id : hostile) {
    SCOPED_TRACE(id);
    auto applied = env.mgr->ApplyProfile(id);
    ASSERT_FALSE(applied.has_value());
    // The same message is required even where the target file exists, which shows that the ID is
    // judged before the file is looked for.
    EXPECT_EQ(applied.error().message(), "invalid profile id: " + id);
    auto deleted = env.mgr->DeleteProfile(id);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message(), "invalid profile id: " + id);
  }
  for (const auto& [path, content] : victims) {
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(stdfs::exists(path));
    EXPECT_EQ(readFile(path), content);
  }
  EXPECT_EQ(readFile(env.settings), kSettingsA);
  EXPECT_EQ(readFile(env.manifest), manifestBefore);
  EXPECT_EQ(readFile(env.snapshot(kept.ID)), kSettingsA);
}

// ---- Concurrency ---------------------------------------------------------------------------

TEST(Profiles, ConcurrentSavesAllLandInTheList) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  constexpr int kThreads = 8;
  constexpr int kSavesPerThread = 6;
  // One slot for each thread, so they can write without a lock. It is declared outside the block
  // below because the threads must have ended before it is read or destroyed.
  std::vector<std::string> errors(kThreads);
  {
    // A jthread joins in its destructor, so the closing brace of this block waits for all the
    // saves before anything is checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSavesPerThread; ++i) {
          if (auto r = env.mgr->SaveProfile(fmt::format("T{}-{}", t, i)); !r) errors[t] = r.error().message();
        }
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  // 8 threads with 6 saves each make 48 entries. Two saves that read the same old list and both
  // wrote it back would lose one, and the count would fall short.
  ASSERT_EQ(list->size(), size_t{kThreads * kSavesPerThread});
  std::set<std::string> names, ids;
  for (const auto& p : *list) {
    names.insert(p.Name);
    ids.insert(p.ID);
    EXPECT_EQ(readFile(env.snapshot(p.ID)), kSettingsA);
  }
  EXPECT_EQ(names.size(), list->size());
  EXPECT_EQ(ids.size(), list->size());
  // Each thread's saves keep their order in the list.
  for (int t = 0; t < kThreads; ++t) {
    // The number expected next from thread t. Entries of other threads may lie between T3-0 and
    // T3-1, but T3-1 must not come before T3-0.
    int next = 0;
    for (const auto& p : *list) {
      if (p.Name.starts_with(fmt::format("T{}-", t))) {
        EXPECT_EQ(p.Name, fmt::format("T{}-{}", t, next++));
      }
    }
  }
}

TEST(Profiles, ConcurrentSavesAndDeletesKeepEveryChange) {
  ProfilesEnv env;
  writeFile(env.settings, kSettingsA);
  std::vector<Profile> old;
  for (int i = 0; i < 24; ++i) old.push_back(env.save(fmt::format("Old{}", i)));
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  // Unlike the slots of the previous test, this list is shared by all the threads, so each
  // addition takes the lock.
  auto note = [&](const Error& e) {
    std::lock_guard g(errorsMutex);
    errors.push_back(e.message());
  };
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Steps of four from t divide the 24 old profiles without overlap: thread 1 deletes 1, 5,
        // 9, 13, 17 and 21. No profile is deleted twice.
        for (int i = t; i < 24; i += 4) {
          if (auto r = env.mgr->DeleteProfile(old[i].ID); !r) note(r.error());
        }
      });
      threads.emplace_back([&, t] {
        for (int i = 0; i < 6; ++i) {
          if (auto r = env.mgr->SaveProfile(fmt::format("New{}-{}", t, i)); !r) note(r.error());
        }
      });
      // Switching addons and applying profiles at the same time must not get in the way.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 6; ++i) {
          // Edits the same file that ApplyProfile replaces, switching this thread's addon on for
          // even i and off for odd i.
          if (auto r = SetAddonEnabledInSettings(env.settings, fmt::format("Addon{}", t), i % 2 == 0); !r) {
            note(r.error());
          }
          // old[t] is also the first profile that deleting thread t removes, so it can vanish at
          // any moment. NotFound is therefore an expected outcome here, while any other error is
          // recorded.
          if (auto r = env.mgr->ApplyProfile(old[t].ID); !r && !r.error().is(ErrorKind::NotFound)) note(r.error());
        }
      });
    }
  }
  // front() is evaluated only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(errors.empty()) << errors.front();
  auto list = env.mgr->ListProfiles();
  ASSERT_OK(list);
  // 24 old profiles minus 24 deleted plus 4 times 6 new ones. A lost deletion would raise the
  // count, a lost save would lower it.
  EXPECT_EQ(list->size(), 24u);
  for (const auto& p : *list) {
    EXPECT_TRUE(p.Name.starts_with("New")) << p.Name;
    EXPECT_TRUE(stdfs::exists(env.snapshot(p.ID)));
  }
  for (const auto& p : old) EXPECT_FALSE(stdfs::exists(env.snapshot(p.ID))) << p.Name;
  // The settings file is always whole: it still reads as the game's form.
  auto states = ParseAddOnSettings(env.settings);
  ASSERT_OK(states);
  // Every snapshot applied here holds kSettingsA, and the switching threads touch other addon
  // names, so pChat is present in any complete state of the file.
  EXPECT_TRUE(states->contains("pChat"));
}

}  // namespace
}  // namespace velkor::profile
