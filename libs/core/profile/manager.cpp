/*
 * Keeps named snapshots of the game's AddOnSettings.txt and puts them back on request. Each
 * snapshot is a file "<id>.txt" in the profiles folder, and "profiles.json" beside it lists the
 * ids, names and creation times. Saving copies the settings file first and then adds the list
 * entry; applying copies a snapshot back without consulting the list; deleting drops the entry and
 * then the file. The manifest mutex guards changes to the list and LockSettingsFile guards the
 * settings file; no method here holds both at once.
 */
#include "profile/manager.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/time.h"
#include "base/unicode.h"
#include "history/history.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "profile/parser.h"

namespace velkor::profile {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr const char* kManifestName = "profiles.json";
constexpr const char* kSettingsName = "AddOnSettings.txt";

// Serialises every read-change-write of "profiles.json" in this process.
std::mutex& manifestMutex() {
  // A plain mutex, not a recursive one: code that holds it must not call anything that takes it
  // again.
  static std::mutex m;
  return m;
}

// ---- RFC 3339 times --------------------------------------------------------

std::string formatCreatedAt(system_clock::time_point t) { return formatRFC3339Nano(t); }

Result<system_clock::time_point> parseCreatedAt(std::string_view s) {
  auto t = parseRFC3339(s);
  if (!t) return fail(Error::withCause(fmt::format("invalid created_at time \"{}\"", s), t.error(), ErrorKind::Parse));
  return t;
}

// ---- small file helpers ----------------------------------------------------

// Creates `dir` and its missing parents with permission bits 0755 (less the
// process's umask); folders that exist keep theirs.
Result<void> makeFolders(const stdfs::path& dir) {
  // Recursion climbs to the nearest folder that exists and creates the missing ones on the way
  // back down. It ends at the latest where the parent is empty (a relative path) or equals the
  // path itself (the root).
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return {};
  stdfs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto r = makeFolders(parent); !r) return r;
  }
#ifdef _WIN32
  stdfs::create_directory(dir, ec);
  if (ec && !stdfs::is_directory(dir)) return fail(systemError("mkdir " + dir.string(), ec));
#else
  // EEXIST is accepted because another process may have created the folder since the check above;
  // the test that follows still refuses a plain file of that name.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir " + dir.string(), errno));
  }
  if (!stdfs::is_directory(dir, ec)) return fail(errorf(ErrorKind::Io, "mkdir {}: not a directory", text::quoted(dir)));
#endif
  return {};
}

// The path a write to `p` really lands on: through symbolic links, the final
// target (so a linked settings file keeps its link).
stdfs::path writeTarget(const stdfs::path& p) {
  // weakly_canonical resolves the part of the path that exists, so a destination not yet written
  // works too. When a step fails, the best path found so far is used.
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(p, ec);
  if (ec) return p;
  stdfs::path canon = stdfs::weakly_canonical(abs, ec);
  if (ec) return abs;
  return canon;
}

// "/x/AddOns/" names the folder "/x/AddOns": drop trailing separators before
// asking for the parent, so the settings file is not looked for inside it.
stdfs::path withoutTrailingSeparators(stdfs::path p) {
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

// Lower case only, matching the digits newProfileID() writes.
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// ---- Profile JSON -----------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const Profile& v) {
  // These keys are the stored format and must match those read in from_json, or existing lists
  // lose their values.
  j = nlohmann::ordered_json::object();
  json::put(j, "id", v.ID);
  json::put(j, "name", v.Name);
  json::put(j, "created_at", formatCreatedAt(v.CreatedAt));
}

void from_json(const nlohmann::ordered_json& j, Profile& v) {
  json::get(j, "id", v.ID);
  json::get(j, "name", v.Name);
  std::string created;
  json::get(j, "created_at", created);
  // An empty time leaves CreatedAt untouched; a malformed one makes the whole list fail to load.
  if (!created.empty()) {
    auto t = parseCreatedAt(created);
    // decode() turns library exceptions into an Error at the module edge.
    if (!t) throw std::runtime_error(t.error().message());
    v.CreatedAt = *t;
  }
}

// ---- IDs and locations --------------------------------------------------------

Result<void> ValidateProfileID(std::string_view id) {
  // Ids become file names, so callers check them before building "<id>.txt"; the strict form
  // leaves no room for dots or separators. The form is 8-4-4-4-12 lower-case hex digits with
  // dashes. The length is tested first, so the fixed positions read below exist.
  bool ok = id.size() == 36;
  for (size_t i = 0; ok && i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      ok = id[i] == '-';
    } else {
      ok = isHex(id[i]);
    }
  }
  // Version nibble 4, RFC 4122 variant (10xx).
  ok = ok && id[14] == '4' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
  if (!ok) return fail(errorf(ErrorKind::InvalidArgument, "invalid profile id: {}", text::quoted(id)));
  return {};
}

Result<std::string> newProfileID() {
  std::array<unsigned char, 16> b{};
  if (auto r = crypto::randomBytes(b); !r) return failWrap("failed to generate profile id: ", r.error());
  // Sets the version and variant bits that ValidateProfileID() expects at positions 14 and 19. A
  // random byte 6 of 0xe3 becomes 0x43, and a byte 8 of 0xff becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Each byte gives two digits, so dashes before bytes 4, 6, 8 and 10 land at positions 8, 13,
    // 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

Result<stdfs::path> profilesDir() {
  auto home = platform::homeDir();
  if (!home) return fail("cannot determine the home folder", ErrorKind::NotFound);
  return *home / ".velkor" / "profiles";
}

// ---- copyFile -------------------------------------------------------------------

Result<void> copyFile(const stdfs::path& source, const stdfs::path& destination) {
  std::error_code ec;
  auto st = stdfs::status(source, ec);
  if (ec) return fail(systemError("stat " + source.string(), ec));
  if (!stdfs::is_regular_file(st)) {
    return fail(errorf(ErrorKind::InvalidArgument, "{} is not a regular file", text::quoted(source)));
  }
  // The source is read completely before the destination is touched, so a failed read leaves the
  // destination as it was.
  auto data = fs::readFile(source, fs::kMaxAddOnSettingsFile);
  if (!data) return fail(data.error());
  return fs::writeFileAtomic(writeTarget(destination), *data);
}

// ---- Manager --------------------------------------------------------------------

Manager::Manager(std::shared_ptr<store::LocalStorer> s) : storer(std::move(s)) {}

std::unique_ptr<Manager> NewManager(std::shared_ptr<store::LocalStorer> storer) {
  return std::make_unique<Manager>(std::move(storer));
}

// Creates the folder as well as naming it, so even listing profiles on a fresh account makes it.
Result<stdfs::path> Manager::getProfilesDir() const {
  auto dir = profilesDir();
  if (!dir) return dir;
  if (auto r = makeFolders(*dir); !r) return fail(r.error());
  return dir;
}

Result<stdfs::path> Manager::getManifestPath() const {
  auto dir = getProfilesDir();
  if (!dir) return dir;
  return *dir / kManifestName;
}

Result<stdfs::path> Manager::getTargetFile() const {
  // Only saving and applying need the store; listing and deleting work without one.
  if (!storer) return fail("store not initialized");
  auto cfg = storer->GetConfig();
  if (!cfg) return fail(cfg.error());
  if (cfg->AddonPath.empty()) return fail("addon path not configured", ErrorKind::InvalidArgument);
  // The settings file sits beside the add-on folder: "/x/live/AddOns/" gives
  // "/x/live/AddOnSettings.txt".
  return withoutTrailingSeparators(stdfs::path(cfg->AddonPath)).parent_path() / kSettingsName;
}

Result<std::vector<Profile>> Manager::readManifest(const stdfs::path& manifest) const {
  auto data = fs::readFile(manifest, fs::kMaxConfigFile);
  if (!data) {
    // No file yet means no profiles yet. Other read failures stay errors, so that a list which
    // could not be read is not taken for empty and then overwritten.
    if (data.error().is(ErrorKind::NotFound)) return std::vector<Profile>{};
    return fail(data.error());
  }
  auto j = json::parse(*data);
  if (!j) return failWrap("failed to read " + manifest.string() + ": ", j.error(), ErrorKind::Parse);
  // A list written while empty may stand as null.
  if (j->is_null()) return std::vector<Profile>{};
  auto list = json::fromJson<std::vector<Profile>>(*j);
  if (!list) return failWrap("failed to read " + manifest.string() + ": ", list.error(), ErrorKind::Parse);
  return list;
}

// Replaces the whole list. The caller must hold manifestMutex() from reading the list until this
// returns, or a change made by another thread in between is lost.
Result<void> Manager::saveManifest(const std::vector<Profile>& profiles) const {
  auto manifest = getManifestPath();
  if (!manifest) return fail(manifest.error());
  json::Json j = profiles;
  return fs::writeFileAtomic(*manifest, json::dump(j, 2));
}

// Takes no lock itself, because SaveProfile() and DeleteProfile() call it while holding the
// manifest mutex.
Result<std::vector<Profile>> Manager::ListProfiles() const {
  auto manifest = getManifestPath();
  if (!manifest) return fail(manifest.error());
  return readManifest(*manifest);
}

Result<void> Manager::CheckNewProfileName(const std::string& name) const {
  if (unicode::trimSpace(name).empty()) return fail("profile name must not be empty", ErrorKind::InvalidArgument);
  auto list = ListProfiles();
  if (!list) return fail(list.error());
  // Names are compared without outer white space and letter case, so " Raid " clashes with "raid".
  // SaveProfile() does not repeat this check.
  const std::string folded = unicode::foldCase(unicode::trimSpace(name));
  for (const auto& p : *list) {
    if (unicode::foldCase(unicode::trimSpace(p.Name)) == folded) {
      return fail(fmt::format("a profile named {} already exists", p.Name), ErrorKind::InvalidArgument);
    }
  }
  return {};
}

Result<void> Manager::SaveProfile(const std::string& name) const {
  logger::Infof("Saving new profile: {}", name);
  auto target = getTargetFile();
  if (!target) return fail(target.error());

  // The snapshot is read under the settings file's lock, so it never mixes
  // with a switch or a restore running at the same time.
  auto settingsLock = LockSettingsFile(*target);
  std::error_code ec;
  // Only a definite "not there" gives this hint. When the check itself fails, the copy below is
  // tried and reports the actual error.
  if (!stdfs::exists(*target, ec) && !ec) {
    return fail("AddOnSettings.txt not found. Have you logged into the game yet?", ErrorKind::NotFound);
  }
  auto id = newProfileID();
  if (!id) return fail(id.error());
  auto dir = getProfilesDir();
  if (!dir) return fail(dir.error());
  const stdfs::path snapshot = *dir / (*id + ".txt");
  if (auto r = copyFile(*target, snapshot); !r) return failWrap("failed to copy settings file: ", r.error());
  // Released before the manifest mutex is taken, so the two locks need no fixed order.
  settingsLock.unlock();
  logger::Debugf("Copied settings file to {}", snapshot.string());

  std::lock_guard guard(manifestMutex());
  auto list = ListProfiles();
  if (!list) return fail(list.error());  // the snapshot stays
  // The entry is added only after its snapshot has been written, so a failed copy leaves no entry
  // without data.
  list->push_back(Profile{*id, name, system_clock::now()});
  return saveManifest(*list);
}

Result<void> Manager::ApplyProfile(const std::string& id) const {
  if (auto r = ValidateProfileID(id); !r) return r;
  logger::Infof("Applying profile ID: {}", id);
  auto dir = getProfilesDir();
  if (!dir) return fail(dir.error());
  const stdfs::path snapshot = *dir / (id + ".txt");
  std::error_code ec;
  if (!stdfs::exists(snapshot, ec)) return fail("profile data not found", ErrorKind::NotFound);
  auto target = getTargetFile();
  if (!target) return fail(target.error());

  // The history record is opened before the settings file changes; if that fails, nothing is
  // applied. Once open, it is completed on both ways out, with the error or without.
  auto rec = history::Start(history_.get(), "profile-apply", {id}, {},
                            {{history::TargetKind::SettingsFile, "", false}});
  if (!rec) return failWrap("failed to apply profile: ", rec.error());
  {
    // The block ends the lock before the record is completed as a success.
    auto settingsLock = LockSettingsFile(*target);
    if (auto r = copyFile(snapshot, *target); !r) {
      rec->Complete(r.error());
      return failWrap("failed to apply profile: ", r.error());
    }
  }
  rec->Complete();
  logger::Debugf("Successfully applied profile {} to {}", id, target->string());
  return {};
}

Result<void> Manager::DeleteProfile(const std::string& id) const {
  if (auto r = ValidateProfileID(id); !r) return r;
  std::lock_guard guard(manifestMutex());
  auto list = ListProfiles();
  if (!list) return fail(list.error());
  std::vector<Profile> kept;
  kept.reserve(list->size());
  // An id that is not in the list is no error: the same entries are written back and the call
  // succeeds.
  std::copy_if(list->begin(), list->end(), std::back_inserter(kept), [&](const Profile& p) { return p.ID != id; });
  // The list is saved before the snapshot goes. If saving fails, the profile keeps its data; if
  // removal fails, only an unlisted file remains, and the call still succeeds.
  if (auto r = saveManifest(kept); !r) return r;

  auto dir = getProfilesDir();
  if (dir) {
    std::error_code ec;
    stdfs::remove(*dir / (id + ".txt"), ec);  // a missing snapshot is no error
  }
  return {};
}

}  // namespace velkor::profile
