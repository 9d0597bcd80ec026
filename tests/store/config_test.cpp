// Settings file, reader layers, contexts, protected values and the handling
// of a damaged settings file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "platform/secrets.h"
#include "store/addon_folder.h"
#include "store/config_reader.h"
#include "store/store.h"
#include "platform/file_id.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

namespace stdfs = std::filesystem;

// Tests use the key-file protection: a Secret Service of the developer's
// session must neither be used nor filled with keys of temporary folders.
const bool kNoSessionBus = (::unsetenv("DBUS_SESSION_BUS_ADDRESS"), true);
using testing::readFile;
using testing::TempHome;
using testing::writeFile;

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the environment changes. The value must not be null.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // An earlier empty value is put back as empty, since the optional tells it apart from a
    // variable that was not set at all. Only the latter is removed again.
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  // An own copy, since the destructor needs the name after the constructor's pointer may be gone.
  std::string name_;
  // Empty when the variable was not set before.
  std::optional<std::string> old_;
};

// "config.json.corrupt-YYYYMMDD_HHMMSS"
bool isCorruptName(const std::string& name) {
  const std::string prefix = "config.json.corrupt-";
  // The prefix has 20 characters and the stamp 15 (8 digits, an underscore, 6 digits), so a full
  // name has exactly 35. Checking the size first also means a name with a further suffix is
  // refused.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 15) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    // Index 28 in the full name, right after the eight date digits.
    const bool sep = i == prefix.size() + 8;
    // The cast is needed because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    if (sep ? name[i] != '_' : !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// A path as the text of a JSON string (Windows paths hold backslashes).
std::string jsonPath(const stdfs::path& p) {
  std::string out;
  for (char c : p.string()) {
    // The escape goes in front of the character, so C:\a becomes C:\\a. Control characters are not
    // escaped, so paths passed here must not hold them.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own home folder. The free
// functions ConfigString, ConfigInt and BindFlag take no store: their state is shared by the tests
// of one process, so a test that binds a flag under a real key has to undo it.
class ConfigTest : public ::testing::Test {
 protected:
  stdfs::path base() const { return home.configDir() / "Velkor"; }
  stdfs::path configFile() const { return base() / "config.json"; }
  // Makes the folder but not the settings file, so a test that wrote no file sees a first run.
  // Each call gives a new store over the same paths; tests that need state kept between steps hold
  // on to one object.
  LocalStore store() const {
    stdfs::create_directories(base());
    return LocalStore(base(), configFile());
  }
  void writeConfig(std::string_view text) const { writeFile(configFile(), text); }

  // A fixture member is destroyed after the locals of the test body, so ScopedEnv objects restore
  // their variables while this home still exists.
  TempHome home;
};

// With no file at all the queue numbers and the cache lifetime stay 0. The values 3, 1000 and 3600
// appear only once a file has been read, as ReadFixUpsAndDefaults shows.
TEST_F(ConfigTest, MissingFileGivesFirstRunRecord) {
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->ActiveBackend, "esoui");
  EXPECT_EQ(cfg->Version, "1.0");
  EXPECT_EQ(cfg->Theme, "system");
  EXPECT_EQ(cfg->Locale, "en");
  EXPECT_EQ(cfg->QueueConcurrentDownloads, 0);
  EXPECT_EQ(cfg->CatalogCacheTTL, 0);
  EXPECT_TRUE(cfg->Contexts.empty());
  EXPECT_TRUE(cfg->APIKeys.empty());
}

TEST_F(ConfigTest, NumbersNoIntegerHolds) {
  // A hand-edited or damaged file with a number far out of range: never a
  // wrapped or undefined value, and whole numbers written as 2500.0 still read.
  writeConfig(R"({"queue_concurrent_downloads": 1e300, "queue_update_check_delay_ms": 2500.0})");
  auto cfg = store().GetConfig();
  // Two outcomes are accepted for 1e300: a record whose value was brought into 1 to 10, or an
  // error that says the number is out of range. A silently wrapped number fails both branches.
  if (cfg) {
    EXPECT_GE(cfg->QueueConcurrentDownloads, 1);
    EXPECT_LE(cfg->QueueConcurrentDownloads, 10);
  } else {
    EXPECT_NE(cfg.error().message().find("out of range"), std::string::npos) << cfg.error().message();
  }
  // ConfigInt reads the settings loaded by GetConfig above. It treats a number that fits no
  // integer as unset instead of clamping it, while the double 2500.0 converts because it is whole.
  EXPECT_EQ(ConfigInt("queue_concurrent_downloads"), std::nullopt);
  EXPECT_EQ(ConfigInt("queue_update_check_delay_ms"), 2500);
}

TEST_F(ConfigTest, WholeNumberPastInt64IsUnset) {
  // The parser keeps 2^64 - 1 as an unsigned number; taken as a signed
  // setting it would wrap to -1. The largest signed value still reads.
  writeConfig(R"({"queue_update_check_delay_ms": 18446744073709551615, "catalog_cache_ttl": 9223372036854775807})");
  (void)store().GetConfig();  // loads the file into the settings ConfigInt reads
  EXPECT_EQ(ConfigInt("queue_update_check_delay_ms"), std::nullopt);
  // This is 2^63 - 1, the bound itself. A range check done in double would round it up to 2^63 and
  // could wrongly refuse it.
  EXPECT_EQ(ConfigInt("catalog_cache_ttl"), std::numeric_limits<int64_t>::max());
}

TEST_F(ConfigTest, ReadFixUpsAndDefaults) {
  // Covers the three ways a setting can be unusable: empty text, a negative number and a zero. The
  // keys left out of the file exercise the reader's own defaults.
  writeConfig(R"({"theme": "", "queue_concurrent_downloads": -2, "queue_update_check_delay_ms": 0,
                  "catalog_cache_ttl": 0, "locale": ""})");
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->Theme, "system");
  EXPECT_EQ(cfg->Locale, "en");
  // A negative count is replaced by the default 3, not raised to the smallest allowed value 1.
  EXPECT_EQ(cfg->QueueConcurrentDownloads, 3);
  EXPECT_EQ(cfg->QueueConcurrentUpdateChecks, 3);  // reader default
  EXPECT_EQ(cfg->QueueConcurrentAutoLinks, 3);
  // Zero in the file counts as unset here and for the cache lifetime below, so neither can be
  // switched off by writing 0.
  EXPECT_EQ(cfg->QueueUpdateCheckDelayMs, 1000);
  EXPECT_EQ(cfg->CatalogCacheTTL, 3600);
  EXPECT_EQ(cfg->ActiveBackend, "esoui");
  EXPECT_EQ(cfg->Version, "1.0");
}

TEST_F(ConfigTest, ContextsAreKeyedByTheirNamesAndNamelessOnesDropped) {
  // The map key in the file is "live" but the record must end up under "Live", its name field. The
  // "pts" entry has a path but no name, so only one context is left.
  writeConfig(R"({"contexts": {"live": {"name": "Live", "addon_path": "/g/live/AddOns"},
                               "pts": {"addon_path": "/g/pts/AddOns"}},
                  "default_context": "Live"})");
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  ASSERT_EQ(cfg->Contexts.size(), 1u);
  ASSERT_TRUE(cfg->Contexts.contains("Live"));
  EXPECT_EQ(cfg->Contexts["Live"].AddonPath, "/g/live/AddOns");
  // The default context's paths are copied to the top level.
  EXPECT_EQ(cfg->AddonPath, "/g/live/AddOns");
}

TEST_F(ConfigTest, KeysMatchWithoutRegardToLetterCase) {
  writeConfig(R"({"Theme": "dark", "ACTIVE_BACKEND": "velkor"})");
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->Theme, "dark");
  EXPECT_EQ(cfg->ActiveBackend, "velkor");
}

// A file with top-level paths and no contexts map is turned into a single context named Live,
// which also becomes the default. Without this such a file would read as having no context.
TEST_F(ConfigTest, LegacySingleContextFileBecomesLive) {
  writeConfig(R"({"addon_path": "/old/AddOns", "saved_variables_path": "/old/SV"})");
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  ASSERT_TRUE(cfg->Contexts.contains("Live"));
  EXPECT_EQ(cfg->Contexts["Live"], (Context{"Live", "/old/AddOns", "/old/SV"}));
  EXPECT_EQ(cfg->DefaultContext, "Live");
}

TEST_F(ConfigTest, WrongValueTypesAreADecodingError) {
  // One wrong type per kind of field: text for a map, a word for a number, a word for a boolean
  // and an object for a text. These files are valid JSON, so they give an error, unlike files that
  // do not parse, which read as defaults.
  for (const char* text : {R"({"contexts": "nope"})", R"({"queue_concurrent_downloads": "many"})",
                           R"({"setup_complete": "perhaps"})", R"({"theme": {"a": 1}})"}) {
    SCOPED_TRACE(text);
    writeConfig(text);
    auto cfg = store().GetConfig();
    ASSERT_FALSE(cfg.has_value());
    EXPECT_NE(cfg.error().message().find("decoding config"), std::string::npos) << cfg.error().message();
  }
}

TEST_F(ConfigTest, SaveWritesKeysInFieldOrderIndentedWithoutTrailingNewline) {
  auto s = store();
  Config cfg;
  cfg.Theme = "dark";
  cfg.WindowWidth = 800;
  ASSERT_OK(s.SaveConfig(cfg));
  std::string text = readFile(configFile());
  EXPECT_NE(text.back(), '\n');
  // Pins both the two-space indent and the rule that empty texts and an empty contexts map are
  // still written, in contrast to the zero window height below.
  EXPECT_TRUE(text.starts_with("{\n  \"addon_path\": \"\",\n  \"saved_variables_path\": \"\",\n  \"contexts\": {},"))
      << text;
  EXPECT_NE(text.find("\"window_width\": 800"), std::string::npos);
  EXPECT_EQ(text.find("window_height"), std::string::npos);  // omitted when zero
  // Two keys far apart in the record are compared by position, which would come out reversed if
  // the keys were sorted by some other rule than field order. The check relies on both keys being
  // written even when empty or default.
  EXPECT_LT(text.find("\"api_keys\""), text.find("\"version\""));
  platform::FileInfo st;
  ASSERT_EQ(platform::followInfo(configFile(), st), 0);
  // The mask drops the file type bits and keeps the permissions: owner reads and writes, others
  // only read.
  EXPECT_EQ(st.mode & 0777, 0644u);
  // No temporary files are left beside it.
  for (const auto& e : stdfs::directory_iterator(base())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".config.json.tmp")) << e.path();
  }
}

TEST_F(ConfigTest, SavedRecordReadsBack) {
  auto s = store();
  Config cfg;
  cfg.Contexts["Live"] = Context{"Live", "/a/AddOns", "/a/SV"};
  cfg.Contexts["PTS"] = Context{"PTS", "/b/AddOns", ""};
  // The top-level AddonPath is left empty in the saved record, so the value read back further down
  // can only come from the PTS context.
  cfg.DefaultContext = "PTS";
  cfg.BackupPath = "/backups";
  cfg.SetupComplete = true;
  cfg.FollowedAuthors = std::vector<domain::FollowedAuthor>{{"esoui", "Baertram"}};
  cfg.WindowMaximized = true;
  cfg.QueueConcurrentDownloads = 5;
  ASSERT_OK(s.SaveConfig(cfg));
  auto back = s.GetConfig();
  ASSERT_OK(back);
  EXPECT_EQ(back->Contexts, cfg.Contexts);
  EXPECT_EQ(back->AddonPath, "/b/AddOns");  // overlay of the default context
  EXPECT_EQ(back->BackupPath, "/backups");
  EXPECT_TRUE(back->SetupComplete);
  EXPECT_TRUE(back->WindowMaximized);
  EXPECT_EQ(back->QueueConcurrentDownloads, 5);
  EXPECT_EQ(back->FollowedAuthors, cfg.FollowedAuthors);
}

TEST(ContextName, OnlyPlainNames) {
  // Dots are refused only when they make up the whole name, so "..name" and "name..x" pass.
  // Spaces, hyphens, underscores and letters outside ASCII are allowed too.
  for (const std::string ok : {"Live", "PTS", "live 2", "Test-Server_1", "Ünïcode", "..name", "name..x"}) {
    SCOPED_TRACE(ok);
    EXPECT_OK(ValidateContextName(ok));
  }
  // Names that act as a path or drive are refused, with either kind of slash on every platform.
  // The last entry gives its length of 3 because a plain literal would end at the zero byte and
  // test just "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../../../x", "/abs", "a/b", "a\\b", "C:",
                                                         "C:\\x", std::string("a\0b", 3)}) {
    auto r = ValidateContextName(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::InvalidArgument));
    EXPECT_TRUE(r.error().message().starts_with("invalid context name \"")) << r.error().message();
  }
  // A long name is quoted shortened.
  auto longName = ValidateContextName(std::string(60000, 'a') + "/");
  ASSERT_FALSE(longName.has_value());
  // The input is 60,001 bytes long, so a message below 400 bytes proves the name was cut before it
  // was quoted.
  EXPECT_LT(longName.error().message().size(), 400u);
}

TEST_F(ConfigTest, SetActiveContextFindsNameInAnyLetterCase) {
  // The file is put together from raw pieces, so the paths go through jsonPath; a bare backslash
  // would make the JSON invalid.
  writeConfig(R"({"contexts": {"live": {"name": "Live", "addon_path": ")" + jsonPath(home.path() / "live") +
              R"("}, "pts": {"name": "PTS", "addon_path": ")" + jsonPath(home.path() / "pts" / "AddOns") +
              R"("}}, "default_context": "Live"})");
  // The game's documents folder exists; its AddOns folder is made on switching.
  writeFile(home.path() / "pts" / "AddOnSettings.txt", "#Version 1\n");
  auto s = store();
  ASSERT_OK(s.SetActiveContext("pts"));
  EXPECT_EQ(s.GetActiveContext(), "PTS");
  EXPECT_EQ(s.addonPath(), (home.path() / "pts" / "AddOns").string());
  EXPECT_TRUE(stdfs::is_directory(home.path() / "pts" / "AddOns"));
  auto cfg = s.GetConfig();
  ASSERT_OK(cfg);
  // Switching is also stored as the new default context, which is why the top-level path of a
  // freshly read record follows it.
  EXPECT_EQ(cfg->DefaultContext, "PTS");
  EXPECT_EQ(cfg->AddonPath, (home.path() / "pts" / "AddOns").string());

  auto missing = s.SetActiveContext("Beta");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "context not found: Beta");
  // The failed switch to an unknown name leaves the earlier context active.
  EXPECT_EQ(s.GetActiveContext(), "PTS");
}

TEST_F(ConfigTest, EnvironmentOverridesWinAndConvertLeniently) {
  writeConfig(R"({"theme": "light", "setup_complete": false, "s3_config": {"bucket": "file-bucket"},
                  "contexts": {"live": {"name": "Live", "addon_path": "/file"}}, "default_context": "Live"})");
  // A variable name is VELKOR_ plus the key in upper case, with nested levels joined by
  // underscores: contexts, live, addon_path becomes VELKOR_CONTEXTS_LIVE_ADDON_PATH.
  ScopedEnv theme("VELKOR_THEME", "dark");
  // This key is not in the file, so the variable must also supply settings the file lacks, with
  // the text "7" converted to a number.
  ScopedEnv downloads("VELKOR_QUEUE_CONCURRENT_DOWNLOADS", "7");
  ScopedEnv setup("VELKOR_SETUP_COMPLETE", "1");
  ScopedEnv bucket("VELKOR_S3_CONFIG_BUCKET", "env-bucket");
  ScopedEnv live("VELKOR_CONTEXTS_LIVE_ADDON_PATH", "/env");
  // A key the reader does not know is not taken from the environment.
  ScopedEnv region("VELKOR_S3_CONFIG_REGION", "eu-1");
  auto s = store();
  auto cfg = s.GetConfig();
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->Theme, "dark");
  EXPECT_EQ(cfg->QueueConcurrentDownloads, 7);
  EXPECT_TRUE(cfg->SetupComplete);
  EXPECT_EQ(cfg->S3Config.Bucket, "env-bucket");
  EXPECT_EQ(cfg->S3Config.Region, "");
  EXPECT_EQ(cfg->Contexts["Live"].AddonPath, "/env");
  // The overridden value is what the next save writes.
  ASSERT_OK(s.SaveConfig(*cfg));
  EXPECT_NE(readFile(configFile()).find("\"theme\": \"dark\""), std::string::npos);
}

TEST_F(ConfigTest, BoundFlagsLayerAboveEnvironmentOnlyWhenGiven) {
  writeConfig(R"({"theme": "light"})");
  ASSERT_OK(store().GetConfig());  // loads the file into the reader

  // The last argument says whether the user gave the flag. The order this test proves, strongest
  // first, is a given flag, the environment, then a flag default; a file value also beats a flag
  // default.
  BindFlag("test-flag-default", "from-default", false);
  EXPECT_EQ(ConfigString("test-flag-default"), "from-default");
  {
    // The inner scope ends the override at once, so it cannot reach the checks that follow.
    ScopedEnv env("VELKOR_TEST_FLAG_DEFAULT", "from-env");
    EXPECT_EQ(ConfigString("test-flag-default"), "from-env");
  }

  BindFlag("test-flag-given", "from-flag", true);
  ScopedEnv env("VELKOR_TEST_FLAG_GIVEN", "from-env");
  EXPECT_EQ(ConfigString("test-flag-given"), "from-flag");

  BindFlag("theme", "flag-theme", false);  // the file wins over a flag left at its default
  EXPECT_EQ(ConfigString("theme"), "light");
  BindFlag("theme", "flag-theme", true);
  EXPECT_EQ(ConfigString("theme"), "flag-theme");
  // The record built by GetConfig goes through the same layers as ConfigString, so a given flag
  // beats the file here too.
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  EXPECT_EQ(cfg->Theme, "flag-theme");
  BindFlag("theme", "", false);  // leave no trace for other tests

  BindFlag("test-flag-bool", true, true);
  EXPECT_EQ(ConfigBool("test-flag-bool"), true);
  // The flag is bound as text and converted only when ConfigInt asks for it.
  BindFlag("test-flag-int", "42", true);
  EXPECT_EQ(ConfigInt("test-flag-int"), 42);
  EXPECT_EQ(ConfigString("test-flag-unknown"), std::nullopt);
}

TEST_F(ConfigTest, ProtectedValuesAreNeverInTheClear) {
  auto s = store();
  Config cfg;
  cfg.S3Config.AccessKey = "AKIAEXAMPLE";
  cfg.S3Config.SecretKey = "s3-secret-value-123";
  // The token is itself JSON text, so its quotes would be escaped in the settings file. The search
  // below therefore looks for the inner token, not the whole string, which would not be found even
  // if it were stored in the clear.
  cfg.GDriveToken = R"({"access_token":"ya29.token-xyz"})";
  cfg.APIKeys["github"] = "ghp_api_key_456";
  ASSERT_OK(s.SaveConfig(cfg));

  std::string text = readFile(configFile());
  for (const char* secret : {"s3-secret-value-123", "ya29.token-xyz", "ghp_api_key_456"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_NE(text.find("AKIAEXAMPLE"), std::string::npos);  // not a secret
  auto j = json::parse(text);
  ASSERT_OK(j);
  // Each value is checked by its own key, which shows they are sealed one by one and the file
  // around them stays ordinary JSON.
  EXPECT_TRUE(platform::isProtectedSecret((*j)["s3_config"]["secret_key"].get<std::string>()));
  EXPECT_TRUE(platform::isProtectedSecret((*j)["gdrive_token"].get<std::string>()));
  EXPECT_TRUE(platform::isProtectedSecret((*j)["api_keys"]["github"].get<std::string>()));

  auto back = s.GetConfig();
  ASSERT_OK(back);
  EXPECT_EQ(back->S3Config.SecretKey, "s3-secret-value-123");
  EXPECT_EQ(back->GDriveToken, cfg.GDriveToken);
  EXPECT_EQ(back->APIKeys["github"], "ghp_api_key_456");
}

TEST_F(ConfigTest, PlainSecretsWrittenByHandAreReadAndProtectedAtNextSave) {
  writeConfig(R"({"s3_config": {"secret_key": "typed-by-hand"}, "gdrive_token": "tok", "api_keys": {"k": "v-plain"}})");
  auto s = store();
  auto cfg = s.GetConfig();
  ASSERT_OK(cfg);
  // Text without the protected form is taken as the value itself instead of being refused as
  // unreadable.
  EXPECT_EQ(cfg->S3Config.SecretKey, "typed-by-hand");
  EXPECT_EQ(cfg->GDriveToken, "tok");
  EXPECT_EQ(cfg->APIKeys["k"], "v-plain");
  ASSERT_OK(s.SaveConfig(*cfg));
  std::string text = readFile(configFile());
  EXPECT_EQ(text.find("typed-by-hand"), std::string::npos);
  // The short token "tok" is not searched for, since the key name gdrive_token contains it and
  // would match every time.
  EXPECT_EQ(text.find("v-plain"), std::string::npos);
  auto again = s.GetConfig();
  ASSERT_OK(again);
  EXPECT_EQ(again->S3Config.SecretKey, "typed-by-hand");
}

TEST_F(ConfigTest, SecretThatCannotBeProtectedIsNotWritten) {
  auto s = store();
  // Gives the settings file a known content first, so the last check can tell an untouched file
  // from a rewritten one.
  ASSERT_OK(s.SaveConfig(Config{}));
  const std::string before = readFile(configFile());
  // A key file with unusable content makes protecting fail. The store must then report an error,
  // not replace the key or fall back to plain text.
  writeFile(base() / "secret.key", "damaged");
  Config cfg;
  cfg.GDriveToken = "token-in-the-clear";
  auto r = s.SaveConfig(cfg);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("could not protect secret: ")) << r.error().message();
  // The whole save is refused, so the other settings in the record are not written either.
  EXPECT_EQ(readFile(configFile()), before);
}

TEST_F(ConfigTest, UnreadableProtectedValueIsKeptNotLost) {
  auto s = store();
  Config cfg;
  cfg.S3Config.SecretKey = "precious";
  ASSERT_OK(s.SaveConfig(cfg));
  auto sealed = json::parse(readFile(configFile()));
  ASSERT_OK(sealed);
  // The sealed text as stored, kept to compare with the file after a save made without the key.
  std::string stored = (*sealed)["s3_config"]["secret_key"];
  // The key goes missing (for example a keyring that is not unlocked yet).
  stdfs::rename(base() / "secret.key", base() / "secret.key.away");
  // Reading succeeds although the secret cannot be opened, so the program stays usable without the
  // key.
  auto read = s.GetConfig();
  ASSERT_OK(read);
  read->Theme = "dark";
  // Changing an unrelated setting is the risky step: writing an empty secret here would destroy a
  // value that opens again once the key is back.
  ASSERT_OK(s.SaveConfig(*read));
  auto after = json::parse(readFile(configFile()));
  ASSERT_OK(after);
  // The stored text must be identical, because without the old key it could not be sealed again.
  EXPECT_EQ((*after)["s3_config"]["secret_key"], stored);
  // Clears a key file that may have been made in the meantime, before the old one returns to its
  // name. Removing a file that is not there is no error.
  stdfs::remove(base() / "secret.key");
  stdfs::rename(base() / "secret.key.away", base() / "secret.key");
  auto back = s.GetConfig();
  ASSERT_OK(back);
  EXPECT_EQ(back->S3Config.SecretKey, "precious");
}

// Damaged files of every kind: truncated, nested too deep for any reader
// (20,000 levels crashed the reader's key folding), and too big.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::pair<std::string, std::string>> damagedConfigs() {
  // The brackets are balanced, so this is valid JSON and only its depth of 20,000 makes it
  // unreadable.
  const std::string deep = R"({"contexts": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
  // The text alone has as many bytes as the limit and the JSON around it adds 13, so the file is
  // just over it.
  const std::string big = R"({"theme": ")" + std::string(fs::kMaxConfigFile, 'x') + R"("})";
  // Three closing braces are missing, as after a write that was cut short.
  return {{"truncated", R"({"contexts": {"live": {"name": "Live", "addon_path": "/precious")"},
          {"deep objects", repeat(R"({"a": )", 20000) + "1" + std::string(20000, '}')},
          {"deep", deep},
          {"too big", big}};
}

TEST_F(ConfigTest, DamagedFileIsMovedAsideBeforeTheFirstSave) {
  for (const auto& [what, damaged] : damagedConfigs()) {
    SCOPED_TRACE(what);
    // Each kind of damage starts with an empty folder; otherwise the count of files moved aside
    // would include those of earlier rounds.
    stdfs::remove_all(base());
    writeConfig(damaged);
    (void)TakeCorruptConfigNotice();
    auto s = store();
    auto cfg = s.GetConfig();
    ASSERT_OK(cfg);  // defaults, no error
    EXPECT_TRUE(cfg->Contexts.empty());
    EXPECT_EQ(cfg->Theme, "system");
    EXPECT_EQ(TakeCorruptConfigNotice(), std::nullopt);  // reading moves nothing

    ASSERT_OK(s.SaveConfig(*cfg));
    auto notice = TakeCorruptConfigNotice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->parent_path(), base());
    EXPECT_TRUE(isCorruptName(notice->filename().string())) << *notice;
    // Compared inside EXPECT_TRUE so that a failure does not print the huge content, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readFile(*notice) == damaged);
    EXPECT_OK(json::parse(readFile(configFile())));
    EXPECT_EQ(TakeCorruptConfigNotice(), std::nullopt);  // told once

    // A later save over the now valid file moves nothing.
    ASSERT_OK(s.SaveConfig(*cfg));
    EXPECT_EQ(TakeCorruptConfigNotice(), std::nullopt);
    int asides = 0;
    for (const auto& e : stdfs::directory_iterator(base())) {
      if (e.path().filename().string().starts_with("config.json.corrupt-")) ++asides;
    }
    // Two saves were made but just the first met a damaged file, so one copy is expected.
    EXPECT_EQ(asides, 1);

    // Start-up reports it instead of crashing.
    writeConfig(damaged);
    // The same file that GetConfig reads as defaults is an error here, so start-up can tell the
    // user about it.
    auto init = InitConfigReader();
    ASSERT_FALSE(init.has_value());
    EXPECT_TRUE(init.error().message().starts_with("fatal error reading config file: ")) << init.error().message();
    // The limit holds for the oversized file as well, so the message cannot carry the file's
    // content.
    EXPECT_LT(init.error().message().size(), 300u);
  }
}

TEST_F(ConfigTest, FirstRunDetectionDoesNotOverwriteADamagedFile) {
  const std::string damaged = "{\"contexts\": {\"live\": ";
  writeConfig(damaged);
  (void)TakeCorruptConfigNotice();
  stdfs::create_directories(home.path() / "Documents" / "Elder Scrolls Online" / "live" / "AddOns");
  // Finding the game folder makes the store save a Live context by itself. That save replaces a
  // damaged file, so it has to move it aside like a save asked for by the user.
  auto s = NewLocalStore();
  ASSERT_OK(s);
  EXPECT_EQ((*s)->GetActiveContext(), "Live");
  auto notice = TakeCorruptConfigNotice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(readFile(*notice), damaged);
}

TEST_F(ConfigTest, UpdateConfigDoesNotUndoConcurrentChanges) {
  auto s = store();
  ASSERT_OK(s.SaveConfig(Config{}));
  constexpr int kPerThread = 25;
  auto worker = [&](const std::string& provider) {
    for (int i = 0; i < kPerThread; ++i) {
      // The change runs inside UpdateConfig, which must keep reading, changing and writing
      // together. With separate GetConfig and SaveConfig calls two threads could start from the
      // same record, and the later save would drop the other's entry.
      auto r = s.UpdateConfig([&](Config& c) {
        // The list is optional and absent in the default record, so whichever thread comes first
        // has to create it.
        if (!c.FollowedAuthors) c.FollowedAuthors.emplace();
        c.FollowedAuthors->push_back({provider, std::to_string(i)});
      });
      EXPECT_OK(r);
    }
  };
  std::thread a(worker, "a"), b(worker, "b"), c(worker, "c");
  a.join();
  b.join();
  c.join();
  auto cfg = s.GetConfig();
  ASSERT_OK(cfg);
  ASSERT_TRUE(cfg->FollowedAuthors.has_value());
  // Three threads with 25 entries each give 75; a smaller number means an update was lost.
  EXPECT_EQ(cfg->FollowedAuthors->size(), 3u * kPerThread);
}

TEST_F(ConfigTest, InitConfigReaderReportsDamagedFileAndAcceptsMissingOne) {
  ASSERT_OK(InitConfigReader());
  EXPECT_TRUE(stdfs::is_directory(base()));
  writeConfig("{broken");
  auto r = InitConfigReader();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("fatal error reading config file: ")) << r.error().message();
  writeConfig(R"({"theme": "dark"})");
  // An earlier failure must not stick: once the file is valid the reader loads it again in the
  // same process.
  ASSERT_OK(InitConfigReader());
  EXPECT_EQ(ConfigString("theme"), "dark");
}

TEST_F(ConfigTest, MigrationMovesTheSettingsAndKeepsProfilesAndBackupsVisible) {
  const stdfs::path legacy = home.path() / ".velkor";
  writeFile(legacy / "config.json", R"({"theme": "dark"})");
  writeFile(legacy / "velkor.db", "old");
  writeFile(legacy / "profiles" / "profiles.json", "[]");
  writeFile(legacy / "backups" / "savedvars_1.zip", "zip");
  ASSERT_OK(InitConfigReader());
  EXPECT_EQ(readFile(base() / "config.json"), R"({"theme": "dark"})");
  EXPECT_EQ(readFile(base() / "velkor.db"), "old");
  EXPECT_FALSE(stdfs::exists(legacy / "config.json"));
  // Profiles and backups are not moved but stay in the legacy folder, where LegacyDir finds them.
  // The assertion also guards the dereferences that follow.
  ASSERT_EQ(LegacyDir(), legacy);
  EXPECT_EQ(readFile(*LegacyDir() / "profiles" / "profiles.json"), "[]");
  EXPECT_EQ(readFile(*LegacyDir() / "backups" / "savedvars_1.zip"), "zip");
  // Without a settings file in it the legacy folder is left alone.
  ASSERT_OK(InitConfigReader());
  EXPECT_TRUE(stdfs::exists(legacy / "profiles" / "profiles.json"));

  // A legacy folder holding only the settings file goes away entirely.
  stdfs::remove(base() / "config.json");
  writeFile(legacy / "config.json", "{}");
  stdfs::remove_all(legacy / "profiles");
  stdfs::remove_all(legacy / "backups");
  ASSERT_OK(InitConfigReader());
  // With profiles and backups gone nothing is left after the move, and the empty folder is removed
  // too.
  EXPECT_FALSE(stdfs::exists(legacy));
}

// A current settings file is never replaced by a leftover legacy one: the
// current contexts stay, and the legacy file stays where it is, start after
// start.
TEST_F(ConfigTest, MigrationNeverReplacesACurrentSettingsFile) {
  const stdfs::path legacy = home.path() / ".velkor";
  const std::string current = R"({"contexts": {"live": {"name": "Live", "addon_path": "/games/live"}}})";
  writeFile(legacy / "config.json", R"({"theme": "dark"})");
  writeFile(legacy / "velkor.db", "old");
  writeConfig(current);
  // The second round shows that the first start left nothing behind that makes a later one move
  // the files after all.
  for (int start = 0; start < 2; ++start) {
    ASSERT_OK(InitConfigReader());
    EXPECT_EQ(readFile(configFile()), current);
    EXPECT_EQ(readFile(legacy / "config.json"), R"({"theme": "dark"})");
    EXPECT_EQ(readFile(legacy / "velkor.db"), "old");
    // The database stays with its settings file: when one is not moved, neither is the other.
    EXPECT_FALSE(stdfs::exists(base() / "velkor.db"));
  }
  auto cfg = store().GetConfig();
  ASSERT_OK(cfg);
  ASSERT_EQ(cfg->Contexts.count("Live"), 1u);
  EXPECT_EQ(cfg->Contexts["Live"].AddonPath, "/games/live");
}

// The configuration folder on another file system than the home folder: a
// rename cannot move the legacy settings there. The current settings file
// must not be deleted for a move that then fails, start after start.
TEST_F(ConfigTest, MigrationAcrossFileSystemsLosesNoSettings) {
  std::error_code ec;
  if (!stdfs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  auto other = fs::makeTempDir("/dev/shm", "velkor-config-");
  if (!other) GTEST_SKIP() << other.error().message();
  // Removes the folder on each way out, including a skip or a failed assertion. TempHome does not
  // cover it, as it lies outside the temporary home.
  struct Cleanup {
    stdfs::path p;
    ~Cleanup() {
      // The overload with an error code is used because an exception leaving a destructor would
      // end the program.
      std::error_code e;
      stdfs::remove_all(p, e);
    }
  } cleanup{*other};
  const auto a = platform::fileIdentity(*other);
  const auto b = platform::fileIdentity(home.path());
  // On one device a plain rename would work and the copying path would not be tested, so the test
  // is skipped instead of passing for the wrong reason.
  if (!a || !b || a->device == b->device) {
    GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
  }
  // Declared after the cleanup object, so the variable is restored before the folder it points to
  // is deleted.
  ScopedEnv xdg("XDG_CONFIG_HOME", other->string().c_str());
  const stdfs::path legacy = home.path() / ".velkor";
  const stdfs::path base = *other / "Velkor";
  writeFile(legacy / "config.json", R"({"theme": "dark"})");
  writeFile(legacy / "velkor.db", "old");
  ASSERT_OK(InitConfigReader());
  // Copied across, then removed from the legacy folder.
  EXPECT_EQ(readFile(base / "config.json"), R"({"theme": "dark"})");
  EXPECT_EQ(readFile(base / "velkor.db"), "old");
  EXPECT_FALSE(stdfs::exists(legacy / "config.json"));
  EXPECT_FALSE(stdfs::exists(legacy / "velkor.db"));
  // A later start with a new legacy file keeps the current settings.
  writeFile(legacy / "config.json", R"({"theme": "light"})");
  ASSERT_OK(InitConfigReader());
  EXPECT_EQ(readFile(base / "config.json"), R"({"theme": "dark"})");
  EXPECT_EQ(readFile(legacy / "config.json"), R"({"theme": "light"})");
}

TEST_F(ConfigTest, ConfigFolderUnknown) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With both variables unset there is nothing to derive the folder from. Both ways of starting up
  // must return the same error instead of using a relative path.
  auto r = InitConfigReader();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("could not find user config directory: "));
  auto s = NewLocalStore();
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message().starts_with("could not find user config directory: "));
}

TEST_F(ConfigTest, NewLocalStoreDetectsTheLiveFolderOnFirstRun) {
  const stdfs::path addons = home.path() / "Documents" / "Elder Scrolls Online" / "live" / "AddOns";
  stdfs::create_directories(addons);
  auto s = NewLocalStore();
  ASSERT_OK(s);
  EXPECT_EQ((*s)->GetActiveContext(), "Live");
  EXPECT_EQ((*s)->addonPath(), addons.string());
  auto cfg = (*s)->GetConfig();
  ASSERT_OK(cfg);
  // Detection fills in the name and the AddOns path; the saved variables path stays empty.
  EXPECT_EQ(cfg->Contexts["Live"], (Context{"Live", addons.string(), ""}));
  EXPECT_TRUE(stdfs::exists(configFile()));
}

TEST_F(ConfigTest, NewLocalStoreWithoutGameFolderOpensWithoutContext) {
  auto s = NewLocalStore();
  ASSERT_OK(s);
  EXPECT_EQ((*s)->GetActiveContext(), "");
  EXPECT_EQ((*s)->addonPath(), "");
  // Nothing was detected, so no settings file is written, unlike in the test above.
  EXPECT_FALSE(stdfs::exists(configFile()));
  auto list = (*s)->ListInstalled();
  ASSERT_OK(list);
  // Without an AddOns path the list is empty and not an error, so a fresh installation can still
  // show its window.
  EXPECT_TRUE(list->empty());
}

TEST_F(ConfigTest, NewLocalStoreActivatesDefaultContextAndCreatesItsFolder) {
  const stdfs::path addons = home.path() / "games" / "pts" / "AddOns";
  // SavedVariables beside the missing AddOns folder marks the parent as the game's folder, as
  // AddOnSettings.txt does in the test of switching contexts. That is what allows AddOns to be
  // made here.
  stdfs::create_directories(addons.parent_path() / "SavedVariables");
  writeConfig(R"({"contexts": {"pts": {"name": "PTS", "addon_path": ")" + jsonPath(addons) +
              R"("}}, "default_context": "PTS"})");
  auto s = NewLocalStore();
  ASSERT_OK(s);
  EXPECT_EQ((*s)->GetActiveContext(), "PTS");
  EXPECT_EQ((*s)->addonPath(), addons.string());
  EXPECT_TRUE(stdfs::is_directory(addons));
}

// A mistyped AddOns path never becomes a chain of new folders: only a
// missing AddOns folder directly inside the game's documents folder is made.
TEST_F(ConfigTest, OnlyAnAddOnsFolderInTheGameFolderIsCreated) {
  const stdfs::path typo = home.path() / "Documentz" / "Elder Scrolls Online" / "live" / "AddOns";
  writeConfig(R"({"contexts": {"live": {"name": "Live", "addon_path": ")" + jsonPath(typo) +
              R"("}}, "default_context": "Live"})");
  auto s = NewLocalStore();
  ASSERT_OK(s);
  EXPECT_FALSE(stdfs::exists(home.path() / "Documentz"));
  // Switching to a context whose folder is missing succeeds, but must not create the path either.
  ASSERT_OK((*s)->SetActiveContext("Live"));
  EXPECT_FALSE(stdfs::exists(home.path() / "Documentz"));

  // The expected result of CheckAddonFolder for one path. A folder that can be created still has a
  // problem text, so callers must look at canCreate and not only at whether problem is empty.
  struct Case {
    std::string path;
    bool exists, canCreate;
    std::string problem;
  };
  const stdfs::path game = home.path() / "Documents" / "Elder Scrolls Online" / "live";
  stdfs::create_directories(game);
  writeFile(home.path() / "file.txt", "x");
  // An existing folder with no sign of the game, in its name or its content, so an AddOns folder
  // inside it must be refused.
  const stdfs::path loose = home.path() / "loose";
  stdfs::create_directories(loose);
  // In the game folder AddOns is accepted in any letter case, but no other name is. A plain file
  // counts as not existing, with its own message, and blank or relative input is turned down
  // before any folder is reported missing.
  const Case cases[] = {
      {game.string(), true, false, ""},
      {(game / "AddOns").string(), false, true, "folder does not exist: " + (game / "AddOns").string()},
      {(game / "addons").string(), false, true, "folder does not exist: " + (game / "addons").string()},
      {(loose / "AddOns").string(), false, false, "folder does not exist: " + (loose / "AddOns").string()},
      {(game / "Other").string(), false, false, "folder does not exist: " + (game / "Other").string()},
      {typo.string(), false, false, "folder does not exist: " + typo.string()},
      {(home.path() / "file.txt").string(), false, false, "not a folder: " + (home.path() / "file.txt").string()},
      {"relative/AddOns", false, false, "the folder must be given as a full path: relative/AddOns"},
      {"  ", false, false, "no folder given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AddonFolderCheck got = CheckAddonFolder(c.path);
    EXPECT_EQ(got.exists, c.exists);
    EXPECT_EQ(got.canCreate, c.canCreate);
    EXPECT_EQ(got.problem, c.problem);
  }
  // Creating follows the same rule as the check, so a caller that skips CheckAddonFolder still
  // cannot make a folder in the wrong place.
  EXPECT_FALSE(CreateAddonFolder((loose / "AddOns").string()).has_value());
  EXPECT_FALSE(stdfs::exists(loose / "AddOns"));
  ASSERT_OK(CreateAddonFolder((game / "AddOns").string()));
  EXPECT_TRUE(stdfs::is_directory(game / "AddOns"));
}

}  // namespace
}  // namespace velkor::store
