#include "app/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup/backup.h"
#include "buildconfig/b2_keys.h"
#include "history/history.h"
#include "logger/logger.h"
#include "manager/leftovers.h"
#include "manager/manager.h"
#include "platform/paths.h"
#include "profile/manager.h"
#include "protocol/protocol.h"
#include "provider/composite/assembly.h"
#include "queue/queue.h"
#include "store/store.h"

#include "notify/notify.h"

namespace velkor::desktop {

namespace {

constexpr const char* kStoreNotInitialized = "store not initialized";

template <class T>
Result<std::shared_ptr<T>> present(std::shared_ptr<T> p) {
  if (!p) return fail(kStoreNotInitialized);
  return p;
}

}  // namespace

std::string findVelkorURI(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.size() >= 9 && a.starts_with("velkor://")) return a;
  }
  return {};
}

std::optional<Notification> taskNotification(bool enabled, const queue::Task& task) {
  if (!enabled) return std::nullopt;
  if (task.Status == queue::StatusCompleted) return Notification{"Task Completed", task.Name};
  if (task.Status == queue::StatusFailed) {
    return Notification{"Task Failed", fmt::format("{}: {}", task.Name, task.Error)};
  }
  return std::nullopt;
}

App::App(std::string initialURI) : initialURI_(std::move(initialURI)) {
  notifier_ = [](const std::string& title, const std::string& body) {
    (void)notify::Send(title, body);
  };
  storeOpener_ = []() -> Result<std::shared_ptr<store::LocalStorer>> {
    auto s = store::NewLocalStore();
    if (!s) return fail(s.error());
    return std::shared_ptr<store::LocalStorer>(std::move(*s));
  };
}

App::~App() {
  // The queue's threads call back into this object (events, the finished
  // hook): stop them before the members go.
  ctx_.cancel();
  std::shared_ptr<queue::Manager> q;
  {
    std::lock_guard lock(mu_);
    q = queuem_;
  }
  if (q) q->Shutdown();
}

void App::startup(Shell& shell) {
  // 1. The shell context.
  {
    std::lock_guard lock(mu_);
    shell_ = &shell;
  }
  logger::Info("Application starting up, shell context ready");

  // 2. URL-scheme registration, at every start; never stops start-up.
  if (auto exe = platform::executablePath(); !exe) {
    logger::Warn("Failed to get executable path for protocol registration: " + exe.error().message());
  } else if (auto r = protocol::Register(exe->string()); !r) {
    logger::Warn("Failed to register URL protocol scheme: " + r.error().message());
  } else {
    logger::Info("Successfully registered URL protocol scheme");
  }

  // 3. The local store; without it the program stays in its degraded state.
  auto opened = storeOpener_();
  if (!opened) {
    emit("app-error", json::Json("Failed to initialize local store: " + opened.error().message()));
    return;
  }
  std::shared_ptr<store::LocalStorer> storer = *opened;
  {
    std::lock_guard lock(mu_);
    storer_ = storer;
    if (auto base = store::BaseDir()) {
      history_ = std::make_shared<history::Journal>(storer, history::Journal::DefaultRoot(*base));
    }
  }
  // Before anything can install or restore: put back what a killed
  // installation or restore moved aside and remove what it left.
  if (auto cfg = storer->GetConfig()) {
    if (auto base = store::BaseDir()) manager::CleanLeftovers(*cfg, *base);
  }

  // 4. Window geometry; a failed read skips it.
  if (auto cfg = storer->GetConfig()) {
    if (cfg->WindowWidth > 0 && cfg->WindowHeight > 0) {
      shell.setSize(static_cast<int>(cfg->WindowWidth), static_cast<int>(cfg->WindowHeight));
    }
    if (cfg->WindowPosX != 0 || cfg->WindowPosY != 0) {
      shell.setPosition(static_cast<int>(cfg->WindowPosX), static_cast<int>(cfg->WindowPosY));
    }
    if (cfg->WindowMaximized) shell.maximise();
  }

  // 5-6. Providers and the addon manager.
  logger::Info("Initializing providers and addon manager...");
  (void)rebuildAddonManager(catalogTTLFromConfig());

  // 7. Backup and profile managers.
  auto backupm = std::make_shared<backup::Manager>(*storer);
  std::shared_ptr<profile::Manager> profilem = profile::NewManager(storer);
  backupm->SetHistory(history());
  profilem->SetHistory(history());

  // 8. The queue, with the notification for finished tasks.
  std::shared_ptr<queue::Manager> queuem = queue::NewManager(
      [this](const std::string& name, const json::Json& data) { emit(name, data); });
  queuem->OnTaskFinished([this](const queue::Task& task) { notifyTaskFinished(task); });

  // 9. Download concurrency.
  if (auto cfg = storer->GetConfig()) queuem->SetDownloadConcurrency(cfg->QueueConcurrentDownloads);

  {
    std::lock_guard lock(mu_);
    backupm_ = std::move(backupm);
    profilem_ = std::move(profilem);
    queuem_ = queuem;
  }
  // 10. The queue's dispatcher.
  queuem->Start(ctx_);
  // 11. Automatic backups the settings ask for.
  startAutoBackups();
}

bool App::beforeClose() {
  std::shared_ptr<store::LocalStorer> storer = store();
  Shell* sh = shell();
  if (!storer || sh == nullptr || !storer->GetConfig()) return true;
  if (auto g = sh->geometry()) {
    // Read-modify-write under the store's lock, so a concurrent save is kept.
    (void)storer->UpdateConfig([&](store::Config& cfg) {
      cfg.WindowWidth = g->width;
      cfg.WindowHeight = g->height;
      cfg.WindowPosX = g->x;
      cfg.WindowPosY = g->y;
      cfg.WindowMaximized = g->maximized;
    });
  }
  return true;
}

void App::shutdown() {
  logger::Info("Application shutting down...");
  // The shell goes away after this: later events (from queue tasks still
  // finishing) are dropped instead of reaching it.
  std::lock_guard lock(mu_);
  shell_ = nullptr;
}

void App::onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;
  logger::Infof("Second instance launched with args: [{}]", fmt::join(args, " "));
  Shell* sh = shell();
  if (sh != nullptr) sh->showAndRaise();
  std::string uri = findVelkorURI(args);
  if (uri.empty()) return;
  if (sh == nullptr) {
    // No page to tell yet: keep the link for GetInitialURI when none is kept.
    std::lock_guard lock(mu_);
    if (initialURI_.empty()) initialURI_ = uri;
    return;
  }
  logger::Infof("Forwarding velkor URI to frontend: {}", uri);
  emit("velkor-uri", json::Json(uri));
}

void App::handleUrlOpen(const std::string& link) {
  logger::Infof("OS URL opened: {}", link);
  Shell* sh = shell();
  if (sh != nullptr) {
    sh->showAndRaise();
    emit("velkor-uri", json::Json(link));
    return;
  }
  std::lock_guard lock(mu_);
  if (initialURI_.empty()) initialURI_ = link;  // the first link wins
}

std::string App::GetInitialURI() const {
  std::lock_guard lock(mu_);
  return initialURI_;
}

Shell* App::shell() const {
  std::lock_guard lock(mu_);
  return shell_;
}

std::shared_ptr<history::Journal> App::history() const {
  std::lock_guard lock(mu_);
  return history_;
}

std::shared_ptr<store::LocalStorer> App::store() const {
  std::lock_guard lock(mu_);
  return storer_;
}

std::shared_ptr<manager::AddonManager> App::addonManager() const {
  std::lock_guard lock(mu_);
  return addonm_;
}

std::shared_ptr<backup::Manager> App::backupManager() const {
  std::lock_guard lock(mu_);
  return backupm_;
}

std::shared_ptr<profile::Manager> App::profileManager() const {
  std::lock_guard lock(mu_);
  return profilem_;
}

std::shared_ptr<queue::Manager> App::queueManager() const {
  std::lock_guard lock(mu_);
  return queuem_;
}

Result<std::shared_ptr<store::LocalStorer>> App::requireStore() const { return present(store()); }
Result<std::shared_ptr<manager::AddonManager>> App::requireAddonManager() const { return present(addonManager()); }
Result<std::shared_ptr<backup::Manager>> App::requireBackupManager() const { return present(backupManager()); }
Result<std::shared_ptr<profile::Manager>> App::requireProfileManager() const { return present(profileManager()); }
Result<std::shared_ptr<queue::Manager>> App::requireQueueManager() const { return present(queueManager()); }

Result<Shell*> App::requireShell() const {
  Shell* sh = shell();
  if (sh == nullptr) return fail("shell not ready");
  return sh;
}

// Under the lock, so the shell cannot go away during the call (emitting only
// queues the event; it never calls back into the App).
void App::emit(const std::string& name) const {
  std::lock_guard lock(mu_);
  if (shell_ != nullptr) shell_->emit(Event{name, std::nullopt});
}

void App::emit(const std::string& name, json::Json data) const {
  std::lock_guard lock(mu_);
  if (shell_ != nullptr) shell_->emit(Event{name, std::move(data)});
}

std::chrono::seconds App::catalogTTLFromConfig() const {
  std::optional<int64_t> ttl;
  if (auto s = store()) {
    if (auto cfg = s->GetConfig()) ttl = cfg->CatalogCacheTTL;
  }
  return composite::CatalogTTL(ttl);
}

Result<void> App::rebuildAddonManager(std::chrono::seconds catalogTTL) {
  auto storer = requireStore();
  if (!storer) return fail(storer.error());
  auto [keyID, appKey] = buildconfig::B2AddonCredentials();
  std::shared_ptr<manager::AddonManager> m = manager::AddonManager::New(
      composite::NewDesktopProvider(catalogTTL, keyID, appKey), *storer);
  m->SetHistory(history());
  // Every event of the manager goes to the page with exactly one value.
  m->SetEventCallback([this](const std::string& name, const json::Json& data) { emit(name, data); });
  std::shared_ptr<manager::AddonManager> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(addonm_, std::move(m));
  }
  return {};
}

void App::notifyTaskFinished(const queue::Task& task) {
  auto storer = store();
  if (!storer) return;
  auto cfg = storer->GetConfig();
  if (!cfg) return;
  if (auto n = taskNotification(cfg->EnableNotifications, task)) notifier_(n->title, n->body);
}

}  // namespace velkor::desktop
