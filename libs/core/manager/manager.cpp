/*
 * Installs, removes, lists, enables and refreshes addons by joining the catalogue provider, the
 * local store and the game's settings file. Install, Remove and SetAddonEnabled prepare their
 * history recording before they change anything, complete it with or without an error, and emit an
 * event on success. Archives kept from a dependency read pass through a small map guarded by its
 * own lock, from which Install takes them. Listings and events tolerate missing extras such as
 * categories, while a failing store or catalogue call is generally returned to the caller.
 */
#include "manager/manager.h"

#include <algorithm>
#include <filesystem>
#include <fmt/ranges.h>

#include "base/json.h"
#include "base/time.h"
#include "logger/logger.h"
#include "manager/recording.h"
#include "profile/parser.h"
#include "store/manifest.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;
using domain::Addon;
using domain::AddonMetadata;
using domain::ProviderInfo;

// Callers test AddonPath for emptiness first, as an empty path has no parent. The path must also
// carry no trailing separator: the parent of "a/AddOns" is "a", but that of "a/AddOns/" is
// "a/AddOns".
stdfs::path gameFolder(const store::Config& cfg) { return stdfs::path(cfg.AddonPath).parent_path(); }

stdfs::path settingsFile(const store::Config& cfg) { return gameFolder(cfg) / "AddOnSettings.txt"; }

std::optional<stdfs::path> savedVariablesDir(const store::Config& cfg) {
  if (!cfg.SavedVariablesPath.empty()) return stdfs::path(cfg.SavedVariablesPath);
  if (!cfg.AddonPath.empty()) return gameFolder(cfg) / "SavedVariables";
  return std::nullopt;
}

// Takes the text after the last "/" or "\", so "live/AddOns/Foo" gives "Foo". A path without a
// separator comes back whole, and one that ends in a separator gives an empty name.
std::string folderNameOf(const Addon& addon) {
  const std::string& p = addon.InstalledPath;
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

AddonManager::AddonManager(std::shared_ptr<provider::AddonProvider> provider,
                           std::shared_ptr<store::LocalStorer> storer)
    : provider_(std::move(provider)), storer_(std::move(storer)) {}

// Cancels before joining, so that running work can notice and stop early. The threads are moved
// out under the lock but joined outside it; otherwise a thread that needs backgroundMu_ to finish
// would deadlock with the join.
AddonManager::~AddonManager() {
  backgroundCtx_.cancel();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(backgroundMu_);
    threads.swap(background_);
  }
  threads.clear();  // joins
}

// An empty function is stored as a null pointer, not as an empty callback, because emit and
// hasEventCallback test only the pointer.
void AddonManager::SetEventCallback(EventCallback cb) {
  std::lock_guard lock(callbackMu_);
  eventCallback_ = cb ? std::make_shared<EventCallback>(std::move(cb)) : nullptr;
}

// The copied pointer keeps the callback alive for the whole call even if another thread replaces
// it meanwhile, so an old callback may still get one event just after its replacement. Calling it
// outside the lock also lets it call back into the manager.
void AddonManager::emit(const std::string& eventName, const json::Json& data) {
  std::shared_ptr<EventCallback> cb;
  {
    std::lock_guard lock(callbackMu_);
    cb = eventCallback_;
  }
  if (cb) (*cb)(eventName, data);
}

bool AddonManager::hasEventCallback() {
  std::lock_guard lock(callbackMu_);
  return eventCallback_ != nullptr;
}

// A configuration that cannot be read is treated like one that names no default, so this never
// reports an error.
std::string AddonManager::defaultProviderID() {
  if (storer_) {
    auto cfg = storer_->GetConfig();
    if (cfg && !cfg->ActiveBackend.empty()) return cfg->ActiveBackend;
  }
  return std::string(domain::ProviderESOUI);
}

// The default mark is set afresh on every entry at each call. When the configured ID matches no
// provider in the list, none is marked.
std::vector<ProviderInfo> AddonManager::GetProviders() {
  if (!provider_) return {};
  auto list = provider_->GetProviders();
  std::string def = defaultProviderID();
  for (auto& p : list) p.IsDefault = p.ID == def;
  return list;
}

namespace {
// Fills in the ID only when it is empty, so a provider the caller chose is kept.
ProviderInfo withDefault(ProviderInfo p, AddonManager& m) {
  if (p.ID.empty()) p.ID = m.defaultProviderID();
  return p;
}
// Must pass before provider_ is dereferenced. Methods that can do without a catalogue, such as
// ListInstalled and ClearCache, test the pointer themselves instead of failing.
Result<void> requireProvider(provider::AddonProvider* p) {
  if (p == nullptr) return fail("no addon provider configured");
  return {};
}
}  // namespace

Result<std::vector<AddonMetadata>> AddonManager::Search(const std::string& query, ProviderInfo provider) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  return provider_->Search(query, withDefault(std::move(provider), *this));
}

Result<std::vector<domain::Category>> AddonManager::GetCategories(ProviderInfo provider) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  return provider_->GetCategories(withDefault(std::move(provider), *this));
}

Result<std::vector<AddonMetadata>> AddonManager::GetCatalog(ProviderInfo provider) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  return provider_->GetCatalog(withDefault(std::move(provider), *this));
}

namespace {
// How long an archive read for its dependencies waits for its install.
constexpr std::chrono::minutes kKeepArchiveFor{10};
// At most this many such archives wait at once (the oldest goes first).
constexpr size_t kMaxKeptArchives = 8;
}  // namespace

// Expired entries go first, then the oldest ones until there is room. An ID already in the map
// replaces its own entry and needs no room: with 8 kept, a ninth ID evicts one archive, while a
// newer archive for one of the 8 evicts none.
void AddonManager::keepArchive(const std::string& id, const std::string& version, fs::OwnedTempFile file) {
  std::lock_guard lock(keptMu_);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(kept_, [&](const auto& kv) { return now - kv.second.at > kKeepArchiveFor; });
  while (kept_.size() >= kMaxKeptArchives && !kept_.contains(id)) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    kept_.erase(oldest);
  }
  kept_[id] = KeptArchive{version, std::make_shared<fs::OwnedTempFile>(std::move(file)), now};
}

// The entry leaves the map whether or not it fits, so an archive is handed out at most once and a
// stale one is dropped here. Age is tested again because keepArchive clears expired entries only
// when it runs.
std::shared_ptr<fs::OwnedTempFile> AddonManager::takeKeptArchive(const std::string& id, const std::string& version) {
  std::lock_guard lock(keptMu_);
  auto it = kept_.find(id);
  if (it == kept_.end()) return nullptr;
  KeptArchive k = std::move(it->second);
  kept_.erase(it);
  // A newer version published in between, or an old file: download afresh.
  if (k.version != version || std::chrono::steady_clock::now() - k.at > kKeepArchiveFor) return nullptr;
  return k.file;
}

// Fetches the catalogue record, obtains the archive, asks for the final go-ahead, records the
// change and then lets the store extract. Each step before the recording can fail without anything
// having been installed or recorded.
Result<AddonMetadata> AddonManager::Install(const std::string& id, const Context* ctx,
                                            const std::function<bool()>& commit) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  logger::Infof("Installing addon {}", id);
  auto meta = provider_->GetAddon(id);
  if (!meta) return failWrap("failed to fetch addon metadata: ", meta.error());
  // Tested before takeKeptArchive, which removes the entry: an install cancelled here leaves the
  // kept archive for the next attempt.
  if (ctx != nullptr) {
    if (auto e = ctx->err()) return std::unexpected(*e);
  }
  std::shared_ptr<fs::OwnedTempFile> archive = takeKeptArchive(id, meta->Version);
  if (archive) {
    logger::Debugf("Using the archive of addon {} downloaded for its dependencies", id);
  } else {
    auto got = provider_->DownloadArchive(id, ctx);
    if (!got) {
      // Once the context has ended, its own error is returned unwrapped, so the caller sees a
      // cancellation and not a failed download.
      if (ctx != nullptr && ctx->done()) return std::unexpected(*ctx->err());
      return failWrap("failed to download addon: ", got.error());
    }
    archive = std::make_shared<fs::OwnedTempFile>(std::move(*got));
  }
  // Past this point the install runs to its end: a cancellation that arrives
  // during extraction is refused by whoever asked (commit), never half-done.
  if (ctx != nullptr) {
    if (auto e = ctx->err()) return std::unexpected(*e);
  }
  if (commit && !commit()) return fail("cancelled", ErrorKind::Cancelled);
  // The plan and the recording come before InstallFile, so they are made while the previous state
  // is still on disk. If the recording cannot start, the addon is not installed.
  InstallPlan plan = planInstall(*storer_, id, *meta, archive->path());
  auto rec = history::Start(history_.get(), plan.operation, {id}, {plan.change}, plan.targets);
  if (!rec) return failWrap("failed to install addon: ", rec.error());
  // The pin is kept when either the catalogue record or the plan has it. It goes only into the
  // stored copy; the caller gets the catalogue's record back unchanged.
  domain::AddonMetadata stored = *meta;
  stored.Pinned = stored.Pinned || plan.pinned;
  if (auto r = storer_->InstallFile(stored, archive->path()); !r) {
    rec->Complete(r.error());
    return failWrap("failed to install addon: ", r.error());
  }
  rec->Complete();
  logger::Infof("Successfully installed addon {}", id);
  // The manager's own listing: the record carries the real enabled state.
  // Without a listener there is nothing to build.
  if (!hasEventCallback()) return *meta;
  // A listing that fails here costs only the event, as the install itself has already succeeded.
  if (auto list = ListInstalled()) {
    for (const auto& a : *list) {
      // Nested entries are skipped so that the event describes the addon's own folder and not one
      // found inside another addon.
      if (a.Metadata.ID == id && a.Status != domain::status::Nested) {
        emit("addon-state-changed", json::Json(a));
        break;
      }
    }
  }
  return *meta;
}

namespace {
// A name that can only ever mean a file directly inside one folder.
bool isPlainFileName(const std::string& s) {
  // Remove appends ".lua" and ".bak" to the name and deletes the result, so an ID such as "../x"
  // must not reach that point. A NUL is refused because system calls end a name there, which would
  // cut off the extension.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}
}  // namespace

// The order is plan, record, remove from the store, delete the SavedVariables files, and emit. A
// failure in the store ends the call before any SavedVariables file is deleted here.
Result<void> AddonManager::Remove(const std::string& id, bool removeSavedVars) {
  logger::Infof("Uninstalling addon {} (removeSavedVars: {})", id, removeSavedVars);
  RemovePlan plan;
  if (history_) plan = planRemove(*storer_, id, removeSavedVars);
  // This default recording stands in when there is no history or the plan has no targets, so the
  // Complete calls below need no test of their own.
  Result<history::Recording> rec = history::Recording();
  if (!plan.targets.empty()) {
    rec = history::Start(history_.get(), "remove", removeSavedVars ? std::vector<std::string>{id, "saved-variables"}
                                                                  : std::vector<std::string>{id},
                         plan.addons, plan.targets);
    if (!rec) return std::unexpected(rec.error());
  }
  // The store removes the addon first, so SavedVariables files are only
  // deleted for an addon that really was installed.
  if (auto r = storer_->Remove(id); !r) {
    rec->Complete(r.error());
    return r;
  }
  if (removeSavedVars && isPlainFileName(id)) {
    if (auto cfg = storer_->GetConfig()) {
      if (auto dir = savedVariablesDir(*cfg)) {
        // The error code is deliberately not read: the files may not exist, and the addon is
        // already gone, so a failed deletion does not turn the removal into an error.
        std::error_code ec;
        stdfs::remove(*dir / (id + ".lua"), ec);
        stdfs::remove(*dir / (id + ".bak"), ec);
      }
    }
  }
  rec->Complete();
  // Only the ID and the status are filled in, so a listener has to match the addon by its ID.
  Addon gone;
  gone.Metadata.ID = id;
  gone.Status = std::string(domain::status::Uninstalled);
  emit("addon-state-changed", json::Json(gone));
  return {};
}

// Only a failure of the store's listing fails the call. Without a readable configuration, settings
// file or category list, the addons are still returned, just without that detail.
Result<std::vector<Addon>> AddonManager::ListInstalled() {
  // With the addons inside addon folders; their enabled state is looked up
  // by their own folder name, as the game keeps it.
  auto list = storer_->ListInstalledWithNested();
  if (!list) return list;
  auto cfg = storer_->GetConfig();
  std::optional<std::map<std::string, bool>> enabled;
  if (cfg && !cfg->AddonPath.empty()) {
    auto parsed = profile::ParseAddOnSettings(settingsFile(*cfg).string());
    if (parsed) enabled = std::move(*parsed);
  }
  for (auto& a : *list) {
    // Enabled is the fallback: it holds for a folder the settings file does not name and for all
    // addons when that file cannot be parsed.
    a.IsEnabled = true;
    if (enabled) {
      auto it = enabled->find(folderNameOf(a));
      if (it != enabled->end()) a.IsEnabled = it->second;
    }
  }
  if (provider_) {
    if (auto cats = provider_->GetCategories(ProviderInfo{})) {
      // Replaces the category ID with its display name. An ID the catalogue does not list stays as
      // it is.
      std::map<std::string, std::string> names;
      for (const auto& c : *cats) names[c.ID] = c.Name;
      for (auto& a : *list) {
        auto it = names.find(a.Metadata.Category);
        if (it != names.end()) a.Metadata.Category = it->second;
      }
    }
  }
  return list;
}

// Without an AddOns path this gives empty settings, whereas SetAddonEnabled treats the same case
// as an error because it has no file to write.
Result<profile::CharacterSettings> AddonManager::GetCharacterSettings() {
  auto cfg = storer_->GetConfig();
  if (!cfg) return failWrap("failed to get config: ", cfg.error());
  if (cfg->AddonPath.empty()) return profile::CharacterSettings{};
  return profile::ParseCharacterSettings(settingsFile(*cfg));
}

Result<void> AddonManager::SetAddonEnabled(const std::string& name, bool enabled, const std::string& character) {
  auto cfg = storer_->GetConfig();
  if (!cfg) return failWrap("failed to get config: ", cfg.error());
  if (cfg->AddonPath.empty()) return fail("addon path not configured");
  history::AddonChange change;
  change.Name = name;
  change.Folders = {name};
  std::vector<std::string> args{name};
  if (!character.empty()) args.push_back(character);
  // Starts before the settings file is written; if it fails, the file stays untouched. The
  // arguments hold the folder name, followed by the character when one was given.
  auto rec = history::Start(history_.get(), enabled ? "enable" : "disable", args, {change},
                            {{history::TargetKind::SettingsFile, "", false}});
  if (!rec) return failWrap("failed to modify AddOnSettings.txt: ", rec.error());
  if (auto r = profile::SetAddonEnabledInSettings(settingsFile(*cfg).string(), name, enabled, character); !r) {
    rec->Complete(r.error());
    return failWrap("failed to modify AddOnSettings.txt: ", r.error());
  }
  rec->Complete();
  // The event carries no data, so a listener learns that something changed but must read the new
  // state itself.
  emit("queue-task-finished", nullptr);
  return {};
}

Result<AddonMetadata> AddonManager::LookupAddon(const std::string& id) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  auto meta = provider_->GetAddon(id);
  if (!meta) return failWrap("failed to fetch addon metadata: ", meta.error());
  return meta;
}

// Asks GetAddonDependencies only when the record has neither plain nor structured dependencies.
// That call may download the archive, so details can take much longer for such addons, and its
// failure fails the whole call even though the metadata was found.
Result<AddonMetadata> AddonManager::GetAddonDetails(const std::string& id) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  auto meta = provider_->GetAddon(id);
  if (!meta) return failWrap("failed to fetch addon metadata: ", meta.error());
  bool noDeps = (!meta->Dependencies || meta->Dependencies->empty()) && meta->StructuredDeps.empty();
  if (noDeps) {
    auto deps = GetAddonDependencies(id);
    if (!deps) return std::unexpected(deps.error());
    meta->Dependencies = std::move(*deps);
  }
  return meta;
}

Result<std::vector<AddonMetadata>> AddonManager::CheckUpdates(const CountProgress& progress) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  auto list = storer_->ListInstalled();
  if (!list) return std::unexpected(list.error());
  // A pinned addon stays at its version: it is not checked at all.
  std::erase_if(*list, [](const Addon& a) { return a.Metadata.Pinned; });
  provider::ProgressFunc cb;
  // The wrapper refers to the caller's progress function instead of copying it, so it is valid
  // only while GetUpdates runs. Without a progress function, cb stays empty.
  if (progress) cb = [&progress](int i, int total, const std::string& name) { progress(i, total, name); };
  return provider_->GetUpdates(*list, cb);
}

Result<std::optional<AddonMetadata>> AddonManager::CheckUpdateForAddon(const Addon& addon) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  // For a pinned addon the answer is an empty optional, given without asking the catalogue.
  if (addon.Metadata.Pinned) return std::optional<AddonMetadata>();
  return provider_->CheckUpdate(addon);
}

Result<std::string> AddonManager::GetChangeLog(const std::string& id) {
  if (auto r = requireProvider(provider_.get()); !r) return std::unexpected(r.error());
  return provider_->GetChangeLog(id);
}

void AddonManager::ClearCache() {
  if (provider_) provider_->ClearCache();
}

namespace {
// Falls back to the recorded version when there is no installed path, no manifest, a manifest that
// does not parse, or one without a version. The result is empty only if the recorded version is
// empty too.
std::string installedVersion(const Addon& a) {
  if (!a.InstalledPath.empty()) {
    auto path = store::FindManifestPath(a.InstalledPath, folderNameOf(a));
    if (!path.empty()) {
      if (auto m = store::ParseManifest(path); m && !m->Version.empty()) return m->Version;
    }
  }
  return a.Metadata.Version;
}
}  // namespace

// A failed fetch or save is reported and skipped; only a failed listing, a missing provider or an
// ended context returns an error. With 3 managed addons of which one cannot be fetched, the result
// is 2 without an error. Cancelling after two successes gives 2 together with the context's error.
CountResult AddonManager::UpdateAllMetadata(const Context& ctx, const TextProgress& progress) {
  auto report = [&progress](const std::string& text) {
    if (progress) progress(text);
  };
  logger::Info("Updating metadata for all managed addons");
  report("Listing installed addons...");
  auto list = storer_->ListInstalled();
  if (!list) return {0, Error::wrap("failed to list installed addons: ", list.error())};
  if (!provider_) return {0, Error("no addon provider configured")};
  std::vector<Addon> managed;
  // An addon without an ID cannot be looked up, so it is left out here and does not count towards
  // the total.
  for (const auto& a : *list) {
    if (!a.Metadata.ID.empty()) managed.push_back(a);
  }
  int n = static_cast<int>(managed.size());
  report(fmt::format("Found {} managed addons to update", n));
  int refreshed = 0;
  for (int k = 1; k <= n; ++k) {
    // The context is tested only between addons, because GetAddon is not given it: a cancellation
    // takes effect after the current addon is done.
    if (auto e = ctx.err()) {
      report("Update metadata cancelled");
      return {refreshed, *e};
    }
    Addon a = managed[k - 1];
    const std::string name = a.Metadata.Name;
    const std::string id = a.Metadata.ID;
    report(fmt::format("[{}/{}] Updating {}...", k, n, name));
    auto fresh = provider_->GetAddon(id);
    if (!fresh) {
      logger::Warnf("Failed to fetch metadata for addon {} ({}): {}", name, id, fresh.error().message());
      report(fmt::format("Warning: Failed to fetch metadata for {}: {}", name, fresh.error().message()));
      continue;
    }
    AddonMetadata meta = *fresh;
    // The catalogue names, describes and links the addon, but the installed
    // version is that of the files on disk: the manifest's when it has one,
    // else the one recorded at install. Taking the catalogue's would hide
    // every pending update and change the versions shown.
    if (std::string installed = installedVersion(a); !installed.empty()) meta.Version = installed;
    // The new record is the catalogue's as a whole, so values that belong to the local
    // installation must be copied back before it replaces a.Metadata. Any further local-only field
    // needs a line here too, or a refresh would lose it.
    meta.Dependencies = a.Metadata.Dependencies;
    meta.InstallDate = a.Metadata.InstallDate;
    meta.Pinned = a.Metadata.Pinned;  // the user's choice, not the catalogue's
    // Zero means that no date was recorded. The last write time of the addon's path stands in, or
    // the current time when that cannot be read. The stored value is then no longer zero, so later
    // runs keep it.
    if (meta.InstallDate == 0) {
      std::error_code ec;
      auto t = stdfs::last_write_time(a.InstalledPath, ec);
      int64_t ms = 0;
      if (!ec) {
        auto sys = std::chrono::file_clock::to_sys(t);
        ms = toMillis(sys);
      }
      meta.InstallDate = ms != 0 ? ms : nowMillis();
    }
    a.Metadata = std::move(meta);
    if (auto r = storer_->UpdateAddonMetadata(a); !r) {
      logger::Warnf("Failed to save metadata for addon {} ({}): {}", name, id, r.error().message());
      report(fmt::format("Warning: Failed to save metadata for {}: {}", name, r.error().message()));
      continue;
    }
    ++refreshed;
  }
  report(fmt::format("Finished: Successfully updated {} of {} addons", refreshed, n));
  logger::Infof("Successfully updated metadata for {} addons", refreshed);
  return {refreshed, std::nullopt};
}

}  // namespace velkor::manager
