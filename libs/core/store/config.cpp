// Reading and writing "config.json", the legacy-folder migration and the
// game contexts of a LocalStore.
#include <ctime>
#include <mutex>
#include <system_error>

#include "base/fs.h"
#include "store/addon_folder.h"
#include "store/archive_names.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "platform/secrets.h"
#include "store/config_reader.h"
#include "store/reader.h"
#include "store/store.h"

namespace velkor::store {

namespace stdfs = std::filesystem;
using json::Json;

namespace {

// One lock for every read and write of the settings file in this process:
// readers never see a half-updated reader state, and read-modify-write
// sequences (UpdateConfig, SetActiveContext, first-run detection) cannot
// interleave with another save.
std::mutex& settingsMutex() {
  // Function-local, so it is built at first use, whatever the order in which other globals start.
  // It is not recursive: code that already holds it must call getConfigLocked and
  // saveConfigLocked, because GetConfig or SaveConfig would wait for itself. The lock order is
  // this mutex first, then a store's mu_ or noticeMutex.
  static std::mutex m;
  return m;
}

// Guards corruptNotice. It is separate from settingsMutex so that TakeCorruptConfigNotice does not
// have to wait for a read or write of the settings file.
std::mutex noticeMutex;
std::optional<stdfs::path> corruptNotice;

Result<stdfs::path> configDir() {
  auto dir = platform::userConfigDir();
  if (!dir) {
    return failWrap("could not find user config directory: ",
                    Error("neither $XDG_CONFIG_HOME nor $HOME is set", ErrorKind::NotFound));
  }
  return *dir;
}

Result<void> createBaseDir(const stdfs::path& base) {
  std::error_code ec;
  stdfs::create_directories(base, ec);
  if (ec) return failWrap("failed to create base directory: ", systemError("mkdir " + base.string(), ec));
  return {};
}

// ---- lenient decoding ----

// The shape of the configuration: the type every key must end up with.
const Json& configSchema() {
  // Starts from the JSON of a default Config and then sets by hand what such a record cannot show.
  // A "*" key stands for any key of a map, and a list holds one sample element. coerce reads
  // schema[0] without checking, so a new list field needs a sample here too, or the first
  // non-empty list in a file would read past the end.
  static const Json schema = [] {
    Json s = Config{};
    s["window_width"] = int64_t{0};
    s["window_height"] = int64_t{0};
    s["window_pos_x"] = int64_t{0};
    s["window_pos_y"] = int64_t{0};
    s["window_maximized"] = false;
    s["contexts"] = Json::object({{"*", Json(Context{})}});
    s["api_keys"] = Json::object({{"*", ""}});
    s["followed_authors"] = Json::array({Json(domain::FollowedAuthor{})});
    domain::AuthorLink link;
    link.Authors = std::vector<domain::FollowedAuthor>{domain::FollowedAuthor{}};
    s["author_links"] = Json::array({Json(link)});
    return s;
  }();
  return schema;
}

std::string typeName(const Json& schema) {
  if (schema.is_string()) return "string";
  if (schema.is_boolean()) return "bool";
  if (schema.is_number()) return "int64";
  if (schema.is_array()) return "list";
  return "map";
}

Error decodeError(const std::string& path, const Json& schema, const Json& v) {
  return Error(fmt::format("decoding config: '{}' expected type '{}', got unconvertible value {}",
                           text::quoted(path), typeName(schema), text::quoted(json::dump(v))),
               ErrorKind::Parse);
}

// An empty text counts as false. Spellings outside the two lists, such as "yes" or "tRUE", give
// nothing, which coerce reports as a decoding error.
std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s.empty() || s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Converts texts, numbers and flags into the types of `schema`, the way a
// weakly typed decoder does ("3" -> 3, "true" -> true, 5 -> "5").
Result<void> coerce(Json& v, const Json& schema, const std::string& path) {
  // A null passes whatever the schema says and is left for the final decoding into Config.
  if (v.is_null()) return {};
  if (schema.is_string()) {
    if (v.is_string()) return {};
    if (v.is_boolean()) {
      // A flag turns into "1" or "0", not "true" or "false"; parseBool reads either form back.
      v = v.get<bool>() ? "1" : "0";
    } else if (v.is_number_integer() || v.is_number_unsigned()) {
      v = json::dump(v);
    } else if (v.is_number_float()) {
      v = fmt::format("{}", v.get<double>());
    } else {
      return fail(decodeError(path, schema, v));
    }
    return {};
  }
  if (schema.is_boolean()) {
    if (v.is_boolean()) return {};
    if (v.is_number()) {
      v = v.get<double>() != 0;
    } else if (v.is_string()) {
      auto b = parseBool(v.get<std::string>());
      if (!b) return fail(decodeError(path, schema, v));
      v = *b;
    } else {
      return fail(decodeError(path, schema, v));
    }
    return {};
  }
  if (schema.is_number()) {
    if (v.is_number_integer()) return {};
    if (v.is_number_unsigned()) {
      v = static_cast<int64_t>(v.get<uint64_t>());
    } else if (v.is_number_float()) {
      // The fraction is cut off, not rounded: 2.9 gives 2 and -2.9 gives -2.
      v = static_cast<int64_t>(v.get<double>());
    } else if (v.is_boolean()) {
      v = int64_t{v.get<bool>() ? 1 : 0};
    } else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      if (s.empty()) {
        v = int64_t{0};
        return {};
      }
      // strtoll reports a number out of range only through errno, which it does not clear itself,
      // so an older error would otherwise be taken for a failure here. Base 0 lets the prefix
      // choose the base: "12" gives 12, "0x10" gives 16 and "010" gives 8. In "12abc" the parse
      // stops at "a", so the text is refused.
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 0);
      if (errno != 0 || end == nullptr || *end != '\0') return fail(decodeError(path, schema, v));
      v = static_cast<int64_t>(n);
    } else {
      return fail(decodeError(path, schema, v));
    }
    return {};
  }
  if (schema.is_array()) {
    if (!v.is_array()) return fail(decodeError(path, schema, v));
    // Elements are converted in place, and the first failure ends the whole conversion. The index
    // goes into the path, so an error names its place, as in "followed_authors[0]".
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto r = coerce(v[i], schema[0], fmt::format("{}[{}]", path, i)); !r) return r;
    }
    return {};
  }
  if (!v.is_object()) return fail(decodeError(path, schema, v));
  // In a map with free keys every child is checked against the "*" sample. Otherwise a key missing
  // from the schema is left as it is and causes no error, so settings unknown to this program do
  // not stop the reading.
  const bool anyKey = schema.contains("*");
  for (auto& [k, child] : v.items()) {
    const std::string childPath = path.empty() ? k : path + "." + k;
    if (anyKey) {
      if (auto r = coerce(child, schema["*"], childPath); !r) return r;
    } else if (auto it = schema.find(k); it != schema.end()) {
      if (auto r = coerce(child, *it, childPath); !r) return r;
    }
  }
  return {};
}

// ---- protected values ----

std::string revealSecret(const std::string& stored, const stdfs::path& keyDir, const char* what) {
  auto plain = platform::unprotectSecret(stored, keyDir);
  if (plain) return *plain;
  // Keep the protected text: it is written back unchanged at the next save,
  // so a key that is only unavailable for now loses nothing.
  logger::Warnf("Could not read the protected {} from the config file: {}", what, plain.error().message());
  return stored;
}

// Replaces the stored texts in place. keyDir must be the folder that sealSecrets used at the save;
// getConfigLocked and saveConfigLocked therefore work it out in the same way.
void revealSecrets(Config& cfg, const stdfs::path& keyDir) {
  cfg.S3Config.SecretKey = revealSecret(cfg.S3Config.SecretKey, keyDir, "S3 secret key");
  cfg.GDriveToken = revealSecret(cfg.GDriveToken, keyDir, "Google Drive token");
  for (auto& [name, value] : cfg.APIKeys) value = revealSecret(value, keyDir, "API key");
}

Result<std::string> sealSecret(const std::string& plain, const stdfs::path& keyDir) {
  if (platform::isProtectedSecret(plain)) return plain;  // still sealed from reading
  return platform::protectSecret(plain, keyDir);
}

// Stops at the first value that cannot be protected. saveConfigLocked then gives up before
// touching the file, so a secret is not written in plain form as a fallback. The record may be
// half sealed at that point, which is why the caller passes a copy.
Result<void> sealSecrets(Config& cfg, const stdfs::path& keyDir) {
  auto s3 = sealSecret(cfg.S3Config.SecretKey, keyDir);
  if (!s3) return fail(s3.error());
  cfg.S3Config.SecretKey = *s3;
  auto token = sealSecret(cfg.GDriveToken, keyDir);
  if (!token) return fail(token.error());
  cfg.GDriveToken = *token;
  for (auto& [name, value] : cfg.APIKeys) {
    auto sealed = sealSecret(value, keyDir);
    if (!sealed) return fail(sealed.error());
    value = *sealed;
  }
  return {};
}

// ---- damaged files ----

std::string timestampNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes the result first and the POSIX one takes the time first. Both fill
  // the caller's tm, not the shared buffer that plain localtime returns.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[32];
  // Gives texts such as "20250102_030405": 15 characters and the NUL, well within the buffer.
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// Before the first save over a settings file that cannot be parsed, the file
// is moved aside so that the player's contexts and settings are not lost.
Result<void> moveAsideIfDamaged(const stdfs::path& configPath) {
  auto text = fs::readFile(configPath, fs::kMaxConfigFile);
  if (!text) {
    // Missing or unreadable: nothing to keep. A file over the size limit is
    // kept like a damaged one.
    if (!text.error().is(ErrorKind::TooLarge)) return {};
  } else if (auto parsed = json::parse(*text); parsed && parsed->is_object()) {
    // Only a JSON object counts as intact. A file holding "[]" parses, but it cannot be a settings
    // record and is moved aside too.
    return {};
  }
  stdfs::path aside = configPath;
  aside += ".corrupt-" + timestampNow();
  std::error_code ec;
  // A second damaged file within the same second would get the same name, and a rename may replace
  // an existing file. The counter prevents that by giving names such as
  // "config.json.corrupt-20250102_030405-2".
  for (int n = 2; stdfs::exists(aside, ec); ++n) {
    aside = configPath;
    aside += fmt::format(".corrupt-{}-{}", timestampNow(), n);
  }
  stdfs::rename(configPath, aside, ec);
  if (ec) return failWrap("failed to move damaged config file aside: ", systemError("rename " + configPath.string(), ec));
  logger::Warnf("Config file {} could not be parsed; moved it to {}", configPath.string(), aside.string());
  std::lock_guard lock(noticeMutex);
  corruptNotice = aside;
  return {};
}

// What getConfigLocked returns when there is no settings file. It is returned directly, without
// passing through the fallbacks that method applies to a record it has read.
Config firstRunRecord() {
  Config c;
  c.ActiveBackend = "esoui";
  c.Version = "1.0";
  c.Theme = "system";
  c.Locale = "en";
  return c;
}

// A missing AddOns folder of the active context is made only where the game
// would have it (inside its documents folder, one level): a mistyped path
// never turns into a chain of new folders.
void createFolder(const std::string& path) {
  if (path.empty()) return;
  (void)CreateAddonFolder(path);
}

// ---- legacy migration ----

void migrateLegacyFolder(const stdfs::path& legacy, const stdfs::path& base) {
  std::error_code ec;
  // The legacy config.json decides whether anything moves; without it the function ends here, even
  // if other files are present. symlink_status looks at the link itself, so a link with a missing
  // target still counts as existing, here and in the checks below.
  if (!stdfs::exists(stdfs::symlink_status(legacy / "config.json", ec))) return;
  // A current settings file is never replaced by a legacy one: the legacy
  // file stays where it is, and the user is told once per run.
  if (stdfs::exists(stdfs::symlink_status(base / "config.json", ec))) {
    static std::once_flag told;
    std::call_once(told, [&] {
      logger::Infof("Legacy config file {} left in place: {} already exists", (legacy / "config.json").string(),
                    (base / "config.json").string());
    });
    return;
  }
  stdfs::create_directories(base, ec);
  // Only the settings files move. "profiles" and "backups" stay in the
  // legacy folder, which is where profiles and default local backups are
  // kept, so they remain visible after the move.
  for (const char* item : {"config.json", "velkor.db"}) {
    stdfs::path from = legacy / item;
    if (!stdfs::exists(stdfs::symlink_status(from, ec))) continue;
    // Nothing in the base folder is replaced. Nothing is deleted before the
    // move succeeded.
    if (stdfs::exists(stdfs::symlink_status(base / item, ec))) continue;
    stdfs::rename(from, base / item, ec);
    if (ec == std::errc::cross_device_link) {
      // The two folders are on different file systems: copy, then remove
      // the legacy file once the copy is in place.
      auto data = fs::readFile(from, fs::kMaxConfigFile);
      if (data && fs::writeFileAtomic(base / item, *data)) stdfs::remove(from, ec);
    }
  }
  // The folder goes once nothing is left in it.
  stdfs::remove(legacy, ec);
}

}  // namespace

Result<void> ValidateContextName(std::string_view name) {
  std::string_view why;
  if (name.empty()) {
    why = "it is empty";
  } else if (name == "." || name == "..") {
    why = "\".\" and \"..\" name folders";
  } else if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    why = "it holds a path separator, a drive colon or a NUL";
  }
  // The name becomes a folder (the context's backups): one Windows can hold,
  // on every system, so settings and backups move between systems.
  std::string windows;
  if (why.empty()) {
    windows = windowsNameProblem(name);
    why = windows;
  }
  if (why.empty()) return {};
  return fail(errorf(ErrorKind::InvalidArgument, "invalid context name \"{}\": {}; a context name is a plain name",
                     text::quoted(name), why));
}

// Hands the path over once: the next call returns nothing until another damaged file is moved
// aside. If two were moved since the last call, only the later path is kept.
std::optional<stdfs::path> TakeCorruptConfigNotice() {
  std::lock_guard lock(noticeMutex);
  auto n = corruptNotice;
  corruptNotice.reset();
  return n;
}

Result<stdfs::path> BaseDir() {
  auto dir = configDir();
  if (!dir) return fail(dir.error());
  return *dir / "Velkor";
}

std::optional<stdfs::path> LegacyDir() {
  auto home = platform::homeDir();
  if (!home) return std::nullopt;
  return *home / ".velkor";
}

Result<void> InitConfigReader() {
  auto base = BaseDir();
  if (!base) return fail(base.error());
  // Migration comes before the reading, so that a config.json just moved out of the legacy folder
  // is the one loaded. It also comes before createBaseDir, but creates the base folder itself when
  // it has something to move.
  if (auto legacy = LegacyDir()) migrateLegacyFolder(*legacy, *base);
  if (auto r = createBaseDir(*base); !r) return r;

  std::lock_guard lock(settingsMutex());
  auto& reader = detail::Reader::instance();
  reader.setSearchDir(*base);
  reader.setStandardDefaults();
  auto read = reader.readFile();
  if (read) {
    logger::Debugf("Loaded config from: {}", reader.configFile().string());
    return {};
  }
  // A missing file is normal on a first run and counts as success; the reader keeps the defaults
  // set above. Other failures are passed on to the caller.
  if (read.error().is(ErrorKind::NotFound)) {
    logger::Debug("No existing config file found, using defaults.");
    return {};
  }
  return failWrap("fatal error reading config file: ", read.error());
}

Result<std::shared_ptr<LocalStore>> NewLocalStore() {
  auto base = BaseDir();
  if (!base) return fail(base.error());
  if (auto r = createBaseDir(*base); !r) return fail(r.error());
  auto store = std::make_shared<LocalStore>(*base, *base / "config.json");

  std::string defaultContext, addonPath;
  {
    // Held from the reading to the saving of a detected context, so that another save in this
    // process cannot fall between them and be overwritten.
    std::lock_guard lock(settingsMutex());
    auto cfg = store->getConfigLocked();
    if (!cfg) return fail(cfg.error());
    // Also skipped for older records with a single add-on path, because getConfigLocked has
    // already turned that path into a "Live" context.
    if (cfg->Contexts.empty()) {
      auto detected = DetectESOAddonPath();
      if (detected && !detected->empty()) {
        cfg->Contexts["Live"] = Context{"Live", *detected, ""};
        cfg->DefaultContext = "Live";
        // A failed save is only logged. The detected context stays in cfg, so the store still
        // starts with it, and detection is tried again at the next start if the file still has no
        // contexts.
        if (auto saved = store->saveConfigLocked(*cfg); !saved) {
          logger::Debugf("Could not save the detected context: {}", saved.error().message());
        }
      }
    }
    defaultContext = cfg->DefaultContext;
    // A default name without a matching entry stays the active name, but the add-on path is then
    // empty and createFolder does nothing.
    if (!defaultContext.empty()) {
      if (auto it = cfg->Contexts.find(defaultContext); it != cfg->Contexts.end()) addonPath = it->second.AddonPath;
    }
  }
  {
    std::lock_guard lock(store->mu_);
    store->activeContext_ = defaultContext;
    store->addonPath_ = addonPath;
  }
  createFolder(addonPath);
  return store;
}

LocalStore::LocalStore(stdfs::path basePath, stdfs::path configPath, std::string addonPath, std::string activeContext)
    : basePath_(std::move(basePath)),
      configPath_(std::move(configPath)),
      addonPath_(std::move(addonPath)),
      activeContext_(std::move(activeContext)) {}

std::string LocalStore::GetActiveContext() const {
  std::lock_guard lock(mu_);
  return activeContext_;
}

std::string LocalStore::addonPath() const {
  std::lock_guard lock(mu_);
  return addonPath_;
}

Result<Config> LocalStore::GetConfig() const {
  std::lock_guard lock(settingsMutex());
  return getConfigLocked();
}

Result<void> LocalStore::SaveConfig(const Config& cfg) {
  std::lock_guard lock(settingsMutex());
  return saveConfigLocked(cfg);
}

// `change` runs while settingsMutex is held, so it must only edit the record it is given; a call
// to GetConfig, SaveConfig, UpdateConfig or SetActiveContext from inside it would deadlock. It is
// not called when the reading fails.
Result<void> LocalStore::UpdateConfig(const std::function<void(Config&)>& change) {
  std::lock_guard lock(settingsMutex());
  auto cfg = getConfigLocked();
  if (!cfg) return fail(cfg.error());
  change(*cfg);
  return saveConfigLocked(*cfg);
}

Result<Config> LocalStore::getConfigLocked() const {
  auto& reader = detail::Reader::instance();
  auto read = reader.readFile(configPath_);
  if (!read && read.error().is(ErrorKind::NotFound)) return firstRunRecord();
  // Any other reading failure leaves the reader with defaults and overrides.

  Json all = reader.merged();
  if (auto r = coerce(all, configSchema(), ""); !r) return fail(r.error());
  auto decoded = json::fromJson<Config>(all);
  if (!decoded) return fail(decoded.error());
  Config cfg = std::move(*decoded);

  const stdfs::path keyDir = configPath_.empty() ? basePath_ : configPath_.parent_path();
  revealSecrets(cfg, keyDir);

  // The reader folds map keys to lower case; the entries' own names are the keys.
  std::map<std::string, Context> contexts;
  for (auto& [key, c] : cfg.Contexts) {
    if (!c.Name.empty()) contexts[c.Name] = c;
  }
  cfg.Contexts = std::move(contexts);

  if (cfg.Contexts.empty() && !cfg.AddonPath.empty()) {
    cfg.Contexts["Live"] = Context{"Live", cfg.AddonPath, cfg.SavedVariablesPath};
    cfg.DefaultContext = "Live";
  }

  if (cfg.Theme.empty()) cfg.Theme = "system";
  if (cfg.Locale.empty()) cfg.Locale = "en";
  if (cfg.QueueConcurrentDownloads <= 0) cfg.QueueConcurrentDownloads = 3;
  if (cfg.QueueConcurrentUpdateChecks <= 0) cfg.QueueConcurrentUpdateChecks = 3;
  if (cfg.QueueConcurrentAutoLinks <= 0) cfg.QueueConcurrentAutoLinks = 3;
  if (cfg.QueueUpdateCheckDelayMs <= 0) cfg.QueueUpdateCheckDelayMs = 1000;
  if (cfg.CatalogCacheTTL <= 0) cfg.CatalogCacheTTL = 3600;
  if (cfg.AutoBackup.empty()) cfg.AutoBackup = "off";
  if (cfg.AutoBackupKeep <= 0) cfg.AutoBackupKeep = 10;

  std::string active = GetActiveContext();
  if (active.empty()) active = cfg.DefaultContext;
  if (auto it = cfg.Contexts.find(active); it != cfg.Contexts.end()) {
    cfg.AddonPath = it->second.AddonPath;
    cfg.SavedVariablesPath = it->second.SavedVariablesPath;
  }
  return cfg;
}

// The caller must hold settingsMutex. Sealing works on a copy, so the caller's record keeps its
// readable secrets. Sealing and encoding both finish before the file is touched, and a failure in
// either leaves it unchanged. The last step reloads the shared reader so that it matches what was
// written; its result does not affect the save.
Result<void> LocalStore::saveConfigLocked(const Config& record) {
  Config cfg = record;
  const stdfs::path keyDir = configPath_.empty() ? basePath_ : configPath_.parent_path();
  if (auto r = sealSecrets(cfg, keyDir); !r) return r;
  std::string bytes;
  try {
    bytes = json::dump(Json(cfg), 2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to encode config: ") + e.what());
  }
  // Must come before the write, which would otherwise replace the damaged file. If the move fails,
  // the save is given up and the file stays in place.
  if (auto r = moveAsideIfDamaged(configPath_); !r) return r;
  if (auto r = fs::writeFileAtomic(configPath_, bytes); !r) return r;
  (void)detail::Reader::instance().readFile(configPath_);
  return {};
}

Result<void> LocalStore::SetActiveContext(const std::string& name) {
  std::lock_guard lock(settingsMutex());
  auto cfg = getConfigLocked();
  if (!cfg) return fail(cfg.error());
  auto found = cfg->Contexts.find(name);
  if (found == cfg->Contexts.end()) {
    const std::string folded = unicode::foldCase(name);
    for (auto it = cfg->Contexts.begin(); it != cfg->Contexts.end(); ++it) {
      if (unicode::foldCase(it->first) == folded) {
        found = it;
        break;
      }
    }
  }
  if (found == cfg->Contexts.end()) return fail(errorf(ErrorKind::NotFound, "context not found: {}", text::quoted(name)));
  const std::string key = found->first;
  const std::string path = found->second.AddonPath;
  {
    std::lock_guard l(mu_);
    activeContext_ = key;
    addonPath_ = path;
  }
  createFolder(path);
  cfg->DefaultContext = key;
  return saveConfigLocked(*cfg);
}

}  // namespace velkor::store
