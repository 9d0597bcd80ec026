// App: the one backend object bound to the page. It owns every core object
// for the life of the process (store, addon manager, backup, profile and
// queue managers), runs the start-up in its fixed order, saves the window
// geometry at close, hands links of later starts to the page and sends the
// notification for finished tasks.
//
// Bound methods (bridge/) reach the core only through the accessors below.
// Objects that start-up could not create are absent; the require* accessors
// then answer "store not initialized" instead of a missing object. The addon
// manager is replaced when the settings are saved or the context switched:
// look it up at each use (addonManager()), never keep it across calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/shell.h"

namespace velkor::store {
class LocalStorer;
struct Config;
}
namespace velkor::manager {
class AddonManager;
}
namespace velkor::history {
class Journal;
}
namespace velkor::backup {
class Manager;
}
namespace velkor::profile {
class Manager;
}
namespace velkor::queue {
class Manager;
struct Task;
}

namespace velkor::desktop {

// The first argument that is at least 9 characters long and begins with
// "velkor://" (case-sensitive), or empty text.
std::string findVelkorURI(const std::vector<std::string>& args);

// The notification for a finished task: ("Task Completed", name) or
// ("Task Failed", "<name>: <error>"); none for other statuses or when
// notifications are off.
struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};
std::optional<Notification> taskNotification(bool enabled, const queue::Task& task);

class App {
 public:
  // Sends a desktop notification (title, body); failures are ignored.
  using Notifier = std::function<void(const std::string& title, const std::string& body)>;
  // Opens the local store (NewLocalStore normally; tests inject failures).
  using StoreOpener = std::function<Result<std::shared_ptr<store::LocalStorer>>()>;

  explicit App(std::string initialURI);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // For tests: replace the notification sender and the store opener before startup.
  void setNotifier(Notifier n) { notifier_ = std::move(n); }
  void setStoreOpener(StoreOpener o) { storeOpener_ = std::move(o); }

  // ---- lifecycle (called by the shell, not bound) ----
  void startup(Shell& shell);
  // Saves the window geometry; always lets the window close.
  bool beforeClose();
  void shutdown();
  void onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd);
  void handleUrlOpen(const std::string& link);
  std::string GetInitialURI() const;

  // ---- for the bound methods ----
  // The shell once startup has run, else null.
  Shell* shell() const;
  // Absent objects when start-up stopped at the local store.
  std::shared_ptr<store::LocalStorer> store() const;
  std::shared_ptr<manager::AddonManager> addonManager() const;
  std::shared_ptr<backup::Manager> backupManager() const;
  std::shared_ptr<profile::Manager> profileManager() const;
  std::shared_ptr<queue::Manager> queueManager() const;
  // The change history of the store's contexts (absent without a store).
  std::shared_ptr<history::Journal> history() const;
  // The same, or the error "store not initialized".
  Result<std::shared_ptr<store::LocalStorer>> requireStore() const;
  Result<std::shared_ptr<manager::AddonManager>> requireAddonManager() const;
  Result<std::shared_ptr<backup::Manager>> requireBackupManager() const;
  Result<std::shared_ptr<profile::Manager>> requireProfileManager() const;
  Result<std::shared_ptr<queue::Manager>> requireQueueManager() const;
  // The shell, or "shell not ready".
  Result<Shell*> requireShell() const;

  // Sends an event to the page with no value / with one value (null allowed).
  // Dropped before startup stored the shell.
  void emit(const std::string& name) const;
  void emit(const std::string& name, json::Json data) const;

  // Rebuilds the addon manager over fresh providers with the catalogue
  // lifetime (the manager assembly of start-up) and makes it the current one.
  // Fails only without a store.
  Result<void> rebuildAddonManager(std::chrono::seconds catalogTTL);
  // The catalogue lifetime from a fresh configuration read (one hour when
  // the read fails).
  std::chrono::seconds catalogTTLFromConfig() const;

  // The process's run-time context: cancelled at shutdown.
  const Context& context() const { return ctx_; }

 private:
  void notifyTaskFinished(const queue::Task& task);
  // Automatic backups at start-up and, with the setting "daily", a check
  // every hour while the program runs (app/auto_backups.cpp).
  void startAutoBackups();

  mutable std::mutex mu_;  // guards the pointers below (they are replaced, never mutated in place)
  Shell* shell_ = nullptr;
  std::shared_ptr<manager::AddonManager> addonm_;
  std::shared_ptr<backup::Manager> backupm_;
  std::shared_ptr<profile::Manager> profilem_;
  std::shared_ptr<store::LocalStorer> storer_;
  std::shared_ptr<history::Journal> history_;
  std::shared_ptr<queue::Manager> queuem_;
  std::string initialURI_;

  Context ctx_ = Context::background().withCancel();
  Notifier notifier_;
  StoreOpener storeOpener_;
  // Last, so it stops before the objects it reaches go.
  std::jthread autoBackupTimer_;
};

}  // namespace velkor::desktop
