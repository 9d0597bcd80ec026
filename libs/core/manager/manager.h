// AddonManager: the one object through which both programs act on addons. It
// joins a catalogue provider with the local store and reports state changes
// through an event callback. It keeps no cache and no lock of its own: every
// operation reads the configuration afresh, so a change of context or setting
// is seen by the next call.
//
// The methods are spread over several files by area: manager.cpp (install,
// remove, list, enable, details, updates), dependencies.cpp, autolink.cpp
// (unmanaged folders), authors.cpp (followed authors) and diagnostics.cpp
// (companion addons).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/owned_temp.h"
#include "domain/types.h"
#include "history/history.h"
#include "manager/match_types.h"
#include "profile/parser.h"
#include "provider/provider.h"
#include "store/config.h"
#include "store/local_storer.h"

namespace velkor::manager {

// Receives every event: its name and one data value (null when there is none).
using EventCallback = std::function<void(const std::string& name, const nlohmann::ordered_json& data)>;
// Progress of a long operation, one text per step.
using TextProgress = std::function<void(const std::string& text)>;
// Progress of an update check: done count, total count, text.
using CountProgress = std::function<void(int done, int total, const std::string& text)>;

// A count together with the error that ended the run early (for example a
// cancellation), or none when the run finished.
struct CountResult {
  int count = 0;
  std::optional<Error> error;
};

// Locations derived from the active context's configuration.
std::filesystem::path gameFolder(const store::Config& cfg);
std::filesystem::path settingsFile(const store::Config& cfg);
// SavedVariablesPath, else <game folder>/SavedVariables, else none.
std::optional<std::filesystem::path> savedVariablesDir(const store::Config& cfg);
// The last element of an installed addon's path (either separator).
std::string folderNameOf(const domain::Addon& addon);
// The one check for a folder name that arrives from outside (the user
// interface, a link): it must be one path element ("..", ".", names with "/",
// "\" or NUL are refused) naming a folder, not a symbolic link, directly
// inside `addonPath`. Returns the folder's path; otherwise the error
// "addon folder not found: <name>" (kind NotFound), so a hostile name such as
// "../../somewhere" can never make a caller touch or open anything outside.
Result<std::filesystem::path> AddonFolder(const std::string& addonPath, const std::string& folderName);

class AddonManager {
 public:
  AddonManager(std::shared_ptr<provider::AddonProvider> provider, std::shared_ptr<store::LocalStorer> storer);
  ~AddonManager();
  AddonManager(const AddonManager&) = delete;
  AddonManager& operator=(const AddonManager&) = delete;

  static std::unique_ptr<AddonManager> New(std::shared_ptr<provider::AddonProvider> provider,
                                           std::shared_ptr<store::LocalStorer> storer) {
    return std::make_unique<AddonManager>(std::move(provider), std::move(storer));
  }

  void SetEventCallback(EventCallback cb);
  // The change history that installs, removals, enabling and linking record
  // into before they change anything; without one nothing is recorded.
  void SetHistory(std::shared_ptr<history::Journal> journal) { history_ = std::move(journal); }
  history::Journal* history() const { return history_.get(); }

  // ---- core ----
  std::vector<domain::ProviderInfo> GetProviders();
  Result<std::vector<domain::AddonMetadata>> Search(const std::string& query, domain::ProviderInfo provider);
  Result<std::vector<domain::Category>> GetCategories(domain::ProviderInfo provider);
  Result<std::vector<domain::AddonMetadata>> GetCatalog(domain::ProviderInfo provider);
  // `ctx` (may be null) stops the download when cancelled: nothing is then
  // installed and the answer is the cancellation. `commit` (may be empty) is
  // asked just before the archive is extracted; when it answers false the
  // install stops there with the error "cancelled" and nothing is installed.
  // An archive kept by GetAddonDependencies for the same ID and version is
  // installed without downloading it again.
  Result<domain::AddonMetadata> Install(const std::string& id, const Context* ctx = nullptr,
                                        const std::function<bool()>& commit = {});
  Result<void> Remove(const std::string& id, bool removeSavedVars);
  Result<std::vector<domain::Addon>> ListInstalled();
  // Switches the addon folder in AddOnSettings.txt: in every section, or with
  // a character named only in that character's section.
  Result<void> SetAddonEnabled(const std::string& name, bool enabled, const std::string& character = {});
  // The per-character states of AddOnSettings.txt (none when the file has no
  // character sections or no AddOns folder is configured).
  Result<profile::CharacterSettings> GetCharacterSettings();
  Result<domain::AddonMetadata> GetAddonDetails(const std::string& id);
  // The provider's record of one addon, as Install reads it first (no
  // dependency lookup); the lookups of a shared list run this.
  Result<domain::AddonMetadata> LookupAddon(const std::string& id);
  Result<std::vector<domain::AddonMetadata>> CheckUpdates(const CountProgress& progress);
  Result<std::optional<domain::AddonMetadata>> CheckUpdateForAddon(const domain::Addon& addon);
  Result<std::string> GetChangeLog(const std::string& id);
  void ClearCache();
  CountResult UpdateAllMetadata(const Context& ctx, const TextProgress& progress);

  // ---- dependencies ----
  Result<std::optional<std::vector<std::string>>> GetAddonDependencies(const std::string& id);
  Result<domain::DependencyGraph> GetDependencyGraph();
  Result<std::optional<std::vector<domain::Addon>>> GetDependents(const std::string& libraryName);
  Result<DependencyResolution> SearchDependency(const std::string& name);

  // ---- unmanaged folders ----
  Result<std::vector<UnmanagedMatchTask>> AnalyzeUnmanaged(const Context& ctx, int concurrency, int delayMs,
                                                           const TextProgress& progress);
  CountResult AutoLinkUnmanaged(const Context& ctx, int concurrency, int delayMs, const TextProgress& progress);
  Result<void> LinkUnmanagedAddon(const std::string& folderName, const std::string& id);
  Result<void> LinkUnmanagedWithConflict(const std::string& folderName, const std::string& title,
                                         const std::vector<esoui::APIAddon>& matches);

  // ---- followed authors ----
  Result<void> FollowAuthor(const std::string& provider, const std::string& name);
  Result<void> UnfollowAuthor(const std::string& provider, const std::string& name);
  Result<std::vector<domain::FollowedAuthor>> GetFollowedAuthors();
  // Absent (JSON null) when no catalogue lists an addon of the author.
  Result<std::optional<std::vector<domain::AddonMetadata>>> GetAuthorAddons(const std::string& provider,
                                                                             const std::string& name);
  Result<void> LinkAuthors(const std::string& alias, const std::vector<domain::FollowedAuthor>& authors);
  void AutoLinkAuthor(const std::string& name);
  // Waits until the background linking started by FollowAuthor has finished.
  // (Destroying the manager instead cancels it and then waits.)
  void WaitForBackgroundWork();

  // ---- companion addons ----
  Result<std::map<std::string, domain::LoadMetrics>> AnalyzeLoadImpact();
  Result<std::optional<std::vector<domain::ErrorLogEntry>>> GetErrorLogs();
  Result<std::optional<std::vector<domain::HookCollision>>> GetHookCollisions();

  // For the area files: the collaborators and the event sink.
  provider::AddonProvider* provider() const { return provider_.get(); }
  store::LocalStorer* storer() const { return storer_.get(); }
  void emit(const std::string& eventName, const nlohmann::ordered_json& data);
  // Whether anyone listens: work done only to build an event can be skipped.
  bool hasEventCallback();
  // "esoui" unless the configuration names another default catalogue.
  std::string defaultProviderID();

 private:
  std::shared_ptr<provider::AddonProvider> provider_;
  std::shared_ptr<store::LocalStorer> storer_;
  Result<history::Recording> recordLink(const std::string& folderName, const std::vector<std::string>& args);
  std::shared_ptr<history::Journal> history_;
  std::atomic<int> linkBatches_{0};  // auto-link runs recording one entry for all their links
  std::mutex callbackMu_;  // guards the callback's replacement only, never held while it runs
  std::shared_ptr<EventCallback> eventCallback_;

  // Background work started by FollowAuthor; joined (after cancelling) by the destructor.
  std::mutex backgroundMu_;
  Context backgroundCtx_ = Context::background().withCancel();
  std::vector<std::jthread> background_;
  friend class AuthorsAccess;

  // Archives that GetAddonDependencies downloaded, kept for a short time so
  // that the install that usually follows does not fetch them again. Keyed
  // by addon ID; the version is the catalogue's at the time of the download.
  struct KeptArchive {
    std::string version;
    std::shared_ptr<fs::OwnedTempFile> file;
    std::chrono::steady_clock::time_point at;
  };
  void keepArchive(const std::string& id, const std::string& version, fs::OwnedTempFile file);
  std::shared_ptr<fs::OwnedTempFile> takeKeptArchive(const std::string& id, const std::string& version);
  std::mutex keptMu_;
  std::map<std::string, KeptArchive> kept_;
};

}  // namespace velkor::manager
