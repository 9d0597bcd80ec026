// Queued addon operations: downloads, reinstalls, removals, the update check,
// the metadata refresh, auto-linking, the analysis of unmanaged folders and
// the resolution of missing dependencies, plus cancelling a task. Each method
// only checks its input, logs and adds a task; the bodies below run later on
// a queue thread and report through the task's progress and the events.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "app/app.h"
#include "base/time.h"
#include "bridge/auto_backup_tasks.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "logger/logger.h"
#include "manager/id_parser.h"
#include "manager/manager.h"
#include "provider/provider.h"
#include "queue/queue.h"
#include "store/local_storer.h"

namespace velkor::desktop {

namespace {

using backend::none;
using queue::ProgressFunc;
using queue::RenameFunc;

// Carries both the kind and the exact text that isCancelledText compares with, so the two must
// change together.
Error cancelled() { return Error("cancelled", ErrorKind::Cancelled); }

// The configuration for a body's settings; a failed read counts as all zero.
store::Config configOrZero(App& app) {
  // A missing store and a failed read end the same way. Callers replace values below 1 with their
  // defaults, so a body still runs without a readable configuration.
  if (auto s = app.store()) {
    if (auto cfg = s->GetConfig()) return *cfg;
  }
  return store::Config{};
}

// ---- update check ----

Result<void> updateCheckBody(App& app, bool force, const Context& ctx, const ProgressFunc& progress) {
  progress("Starting update check...");
  auto m = app.requireAddonManager();
  if (!m) return fail(m.error());
  // QueueUpdateCheck has already cleared the cache when the task was added; clearing it again
  // drops whatever was cached while the task waited.
  if (force) (*m)->ClearCache();
  auto list = (*m)->ListInstalled();
  if (!list) return fail(list.error());

  const store::Config cfg = configOrZero(app);
  // A setting below 1 means three workers: 0 gives 3, while 8 stays 8.
  const int workers = cfg.QueueConcurrentUpdateChecks < 1 ? 3 : static_cast<int>(cfg.QueueConcurrentUpdateChecks);

  // An ignored addon hides every installed addon that shares its ID.
  std::set<std::string> ignored;
  // The set must be complete before the filter below runs, because the ignored entry may come
  // later in the list. If two folders share ID 42 and only the second is ignored, both are left
  // out.
  for (const auto& a : *list) {
    if (a.Metadata.Ignored && !a.Metadata.ID.empty()) ignored.insert(a.Metadata.ID);
  }
  std::vector<domain::Addon> candidates;
  for (const auto& a : *list) {
    // Without an ID there is nothing to ask the provider about, so such addons do not count
    // towards the total either.
    if (a.Status == domain::status::Unmanaged || a.Metadata.ID.empty() || ignored.contains(a.Metadata.ID)) continue;
    if (a.Metadata.Pinned) continue;  // kept at its version until unpinned
    candidates.push_back(a);
  }
  const int total = static_cast<int>(candidates.size());

  // The first counter hands out positions, the second numbers the finished checks and the third
  // counts the hits. They are atomic because all workers change them without a lock.
  std::atomic<int32_t> next{0}, checked{0}, found{0};
  std::mutex updatesMu;
  std::vector<domain::AddonMetadata> updates;
  // Holding a share of the manager keeps it alive until the workers have ended, whatever the app
  // does with its own pointer meanwhile.
  std::shared_ptr<manager::AddonManager> mgr = *m;
  {
    std::vector<std::jthread> pool;
    // There is no point in more workers than candidates: 2 candidates with a setting of 3 start 2
    // threads. With no candidates none starts, and the closing events are still sent.
    for (int w = 0; w < std::min(total, workers); ++w) {
      pool.emplace_back([&] {
        // Cancelling is looked at before a position is taken, so a check already under way is
        // completed and reported.
        while (!ctx.done()) {
          int i = next.fetch_add(1);
          if (i >= total) return;
          const domain::Addon& addon = candidates[static_cast<size_t>(i)];
          auto r = mgr->provider()->CheckUpdate(addon);
          // fetch_add returns the old value, hence the 1 added. The number follows the order of
          // finishing, not of the list: if the third candidate is done first, it is reported as 1.
          int k = checked.fetch_add(1) + 1;
          std::string suffix;
          if (!r) {
            // A failed check shows up in the progress text alone; the worker goes on with the next
            // addon.
            suffix = fmt::format(" (Error: {})", r.error().message());
          } else if (r->has_value()) {
            // The result holds an optional: empty means no update, a value is the metadata of the
            // update.
            found.fetch_add(1);
            // Sent from the worker as soon as a hit is known, so the page need not wait for the
            // full list in the event at the end.
            app.emit("update-found", json::Json(**r));
            {
              // The lock covers just the shared list; the event and the progress call stay outside
              // it.
              std::lock_guard lock(updatesMu);
              updates.push_back(**r);
            }
            suffix = " (Update available!)";
          }
          progress(fmt::format("[{}/{}] Checked {}{}", k, total, addon.Metadata.Name, suffix));
        }
      });
    }
  }  // the workers end here

  logger::Infof("Finished update check. Found {} updates.", found.load());
  if (auto s = app.store()) {
    const std::string now = formatRFC3339Local(SystemClock::now());
    (void)s->UpdateConfig([&](store::Config& c) { c.LastUpdateCheck = now; });
  }
  // The workers have been joined, so the list is read without the lock. Its order is that in which
  // the hits were added, not that of the installed addons.
  app.emit("updates-ready", json::Json(updates));
  app.emit("update-check-finished");
  progress(fmt::format("Finished. Found {} updates.", found.load()));
  return {};
}

// ---- auto-link and analysis ----

struct LinkSettings {
  // Both fields are at least 1 when they come from linkSettings.
  int concurrency;
  int delayMs;
};

// Read when a task body starts, so a settings change made while the task waits still counts.
// Stored values of 0 and 0 give 3 workers and a delay of 1000; 5 and 250 are used as they are. A
// delay of 0 therefore cannot be configured.
LinkSettings linkSettings(App& app) {
  const store::Config cfg = configOrZero(app);
  return {cfg.QueueConcurrentAutoLinks < 1 ? 3 : static_cast<int>(cfg.QueueConcurrentAutoLinks),
          cfg.QueueUpdateCheckDelayMs < 1 ? 1000 : static_cast<int>(cfg.QueueUpdateCheckDelayMs)};
}

// The whole text must match, so a cancellation wrapped in a longer message counts as an ordinary
// error.
bool isCancelledText(const std::optional<Error>& e) { return e && e->message() == "cancelled"; }

// ---- dependency resolution ----

Result<void> resolveDependenciesBody(App& app, const std::vector<std::string>& names, const Context& ctx,
                                     const ProgressFunc& progress) {
  const int n = static_cast<int>(names.size());
  // Each name handled ends in exactly one of the two counts, and the unresolved count equals the
  // size of the open list.
  int queued = 0, unresolved = 0;
  std::vector<manager::UnmanagedMatchTask> open;
  for (int i = 0; i < n; ++i) {
    // Cancelling drops the open entries collected so far without sending them; downloads already
    // queued are not taken back.
    if (ctx.done()) return fail(cancelled());
    const std::string& name = names[static_cast<size_t>(i)];
    progress(fmt::format("[{}/{}] Resolving {}...", i + 1, n, name));
    auto res = backend::searchDependency(app, name);
    manager::UnmanagedMatchTask task;
    // There is no installed folder behind a missing dependency, so its name fills both fields. The
    // flag tells the entry apart later: wizardRecord exports it with the missing-dependency
    // status.
    task.FolderName = name;
    task.Title = name;
    task.IsMissingDependency = true;
    // A failed search is not an error of the task: the name stays open without matches, and the
    // next one is tried.
    if (res) {
      // The best match counts even without other candidates: an entry whose
      // name equals the dependency's is the best match but never a candidate.
      std::string choice = res->BestMatchID;
      // Without a best match, a single candidate is taken as the answer. With two or more the
      // choice is left open, and the candidates are passed on with the entry.
      if (choice.empty() && res->Results && res->Results->size() == 1) choice = res->Results->front().UIID;
      if (!choice.empty()) {
        (void)backend::queueDownload(app, choice);
        ++queued;
        continue;
      }
      if (res->Results && !res->Results->empty()) {
        // The list of matches is optional and must be created before anything is added to it. All
        // candidates get the same score, so the score does not rank them; they keep the order of
        // the search.
        task.Matches.emplace();
        for (const auto& r : *res->Results) task.Matches->push_back(manager::MatchScore{r, 0.8});
      }
    }
    open.push_back(std::move(task));
    ++unresolved;
  }
  // Uses the same event as the analysis of unmanaged folders, but only when something is left
  // open, so a full success sends no empty list.
  if (!open.empty()) app.emit("analyze-unmanaged-complete", json::Json(open));
  progress(fmt::format("Finished. Queued {} downloads ({} unresolved).", queued, unresolved));
  return {};
}

}  // namespace

// The handlers below check their arguments before adding a task, so bad input fails the call at
// once. Task bodies outlive the call, which is why they copy their arguments and refer only to the
// app.
void RegisterQueueMethods(MethodTable& t) {
  t.add("QueueDownload", 1, [](App& app, const Args& args) -> Result<Json> {
    auto text = args.string(0);
    if (!text) return fail(text.error());
    if (auto r = backend::queueDownload(app, *text); !r) return fail(r.error());
    return none();
  });

  // One download per non-empty ID; refusals are ignored. With automatic
  // backups before changes, SavedVariables are backed up first (before the
  // call returns); when that fails nothing is queued and the call fails.
  t.add("UpdateAllAddons", 1, [](App& app, const Args& args) -> Result<Json> {
    auto ids = args.strings(0);
    if (!ids) return fail(ids.error());
    // Checked before the backup, so no backup is made for updates that could not be queued.
    if (auto q = app.requireQueueManager(); !q) return fail(q.error());
    if (backend::backupsBeforeChanges(app)) {
      // This runs in the call and not in a task, so there is no task progress to report to and the
      // text goes to the log.
      auto b = backend::runAutoBackupStep(app, backup::AutoBackupTrigger::BeforeChange,
                                          [](const std::string& text) { logger::Info(text); });
      if (!b) return fail(Error::wrap("no addon was updated: ", b.error()));
    }
    for (const auto& id : ids->value_or(std::vector<std::string>{})) {
      if (!id.empty()) (void)backend::queueDownload(app, id);
    }
    return none();
  });

  t.add("QueueReinstall", 2, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto removeSV = args.boolean(1);
    if (!removeSV) return fail(removeSV.error());
    // The ID reaches the providers: it must be one they can read.
    if (manager::ParseAddonID(*id).empty()) return fail("invalid addon URL or ID", ErrorKind::InvalidArgument);
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    logger::Infof("Queueing reinstall for addon: {}", *id);
    // A second request while one for the same addon waits or runs joins it.
    (void)(*q)->AddWithTargetOnce(
        queue::TypeReinstall, *id, "Reinstalling Addon: " + *id,
                        [&app, id = *id, removeSV = *removeSV](const Context& ctx, const RenameFunc& rename,
                                                               const ProgressFunc& progress,
                                                               const queue::CommitFunc& commit) -> Result<void> {
                          // Removing the old version cannot be taken back: from
                          // here on the reinstall runs to its end.
                          if (!commit()) return fail(cancelled());
                          progress("Removing old version...");
                          auto m = app.requireAddonManager();
                          if (!m) return fail(m.error());
                          // An addon that is not there needs no removal, so the installation goes
                          // ahead. Any other failure stops the task before the new version is
                          // installed.
                          if (auto r = (*m)->Remove(id, removeSV); !r && !r.error().is(ErrorKind::NotFound)) {
                            return failWrap("failed to remove existing addon: ", r.error());
                          }
                          progress("Installing new version...");
                          // The manager is asked for again, so the installation uses the one the
                          // app holds now, even if it was replaced during the removal.
                          m = app.requireAddonManager();
                          if (!m) return fail(m.error());
                          auto meta = (*m)->Install(id, &ctx);
                          // The addon's name is known only from the installation's result. A
                          // failed result holds no metadata, so it has to be tested before the
                          // name is read.
                          if (meta && !meta->Name.empty()) rename("Reinstalling: " + meta->Name);
                          if (!meta) return fail(meta.error());
                          return {};
                        });
    return none();
  });

  t.add("QueueRemove", 2, [](App& app, const Args& args) -> Result<Json> {
    auto ids = args.strings(0);
    if (!ids) return fail(ids.error());
    auto removeSV = args.boolean(1);
    if (!removeSV) return fail(removeSV.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    // A null list becomes an empty one; the task is still added and ends without removing
    // anything.
    std::vector<std::string> list = ids->value_or(std::vector<std::string>{});
    logger::Infof("Queueing removal for {} addons", list.size());
    (*q)->Add("Remove", fmt::format("Removing {} Addons", list.size()),
              [&app, list, removeSV = *removeSV](const Context& ctx, const RenameFunc& rename,
                                                 const ProgressFunc& progress) -> Result<void> {
                const size_t n = list.size();
                for (size_t i = 0; i < n; ++i) {
                  if (ctx.done()) return fail(cancelled());
                  const std::string& id = list[i];
                  auto m = app.requireAddonManager();
                  if (!m) return fail(m.error());
                  // This lookup serves the task title alone. It must come before the removal,
                  // which may take the name away; if it fails or finds no match, the title stays
                  // and the removal goes on.
                  if (auto installed = (*m)->ListInstalled()) {
                    for (const auto& a : *installed) {
                      if (a.Metadata.ID == id) {
                        rename(fmt::format("[{}/{}] Removing: {}", i + 1, n, a.Metadata.Name));
                        break;
                      }
                    }
                  }
                  progress(fmt::format("Removing addon ID: {}...", id));
                  // The store removes only an addon it lists under this ID or
                  // folder name, so a hostile ID touches nothing.
                  if (auto r = (*m)->Remove(id, removeSV); !r) {
                    // A failed removal is logged and does not end the task, so the remaining IDs
                    // still get their turn.
                    logger::Errorf("Failed to remove addon {}: {}", id, r.error().message());
                  }
                }
                return {};
              });
    return none();
  });

  t.add("QueueUpdateCheck", 1, [](App& app, const Args& args) -> Result<Json> {
    auto force = args.boolean(0);
    if (!force) return fail(force.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    logger::Infof("Queueing update check (force: {})", *force);
    // Clears the cache right away, before the task gets its turn. A missing manager is no error
    // here, since the task body asks for it again and reports it.
    if (*force) {
      if (auto m = app.addonManager()) m->ClearCache();
    }
    (*q)->Add(queue::TypeUpdateCheck, "Checking for Updates",
              [&app, force = *force](const Context& ctx, const RenameFunc&, const ProgressFunc& progress) {
                return updateCheckBody(app, force, ctx, progress);
              });
    return none();
  });

  t.add("QueueUpdateMetadata", 0, [](App& app, const Args&) -> Result<Json> {
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    (*q)->Add("UpdateMetadata", "Updating Addons Metadata",
              [&app](const Context& ctx, const RenameFunc&, const ProgressFunc& progress) -> Result<void> {
                auto m = app.requireAddonManager();
                if (!m) return fail(m.error());
                // The error is a field of the result here, so it is tested separately and not
                // through the result itself.
                auto r = (*m)->UpdateAllMetadata(ctx, progress);
                if (r.error) return fail(*r.error);
                return {};
              });
    return none();
  });

  t.add("QueueAutoLink", 0, [](App& app, const Args&) -> Result<Json> {
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    (*q)->Add("AutoLink", "Auto-linking Addons",
              [&app](const Context& ctx, const RenameFunc&, const ProgressFunc& progress) -> Result<void> {
                const LinkSettings s = linkSettings(app);
                auto m = app.requireAddonManager();
                if (!m) return fail(m.error());
                auto r = (*m)->AutoLinkUnmanaged(ctx, s.concurrency, s.delayMs, progress);
                // A cancelled run is not treated as a failure: it goes on to report the count it
                // returned.
                if (r.error && !isCancelledText(r.error)) return fail(*r.error);
                progress(r.count <= 0 ? std::string("No matching addons found")
                                      : fmt::format("Successfully linked {} addons", r.count));
                return {};
              });
    return none();
  });

  t.add("QueueAnalyzeUnmanaged", 0, [](App& app, const Args&) -> Result<Json> {
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    (*q)->Add("AnalyzeUnmanaged", "Analyzing Unmanaged Addons",
              [&app](const Context& ctx, const RenameFunc&, const ProgressFunc& progress) -> Result<void> {
                const LinkSettings s = linkSettings(app);
                progress("Starting analysis...");
                auto m = app.requireAddonManager();
                if (!m) return fail(m.error());
                auto r = (*m)->AnalyzeUnmanaged(ctx, s.concurrency, s.delayMs, progress);
                // Stays empty when the analysis was cancelled. That case does not fail the task,
                // and the event below is then sent with an empty list.
                std::vector<manager::UnmanagedMatchTask> tasks;
                if (r) {
                  tasks = std::move(*r);
                } else if (r.error().message() != "cancelled") {
                  return fail(r.error());
                }
                // Sent for an empty list too, so the page learns that the analysis has ended.
                app.emit("analyze-unmanaged-complete", json::Json(tasks));
                progress(fmt::format("Found {} unmanaged addons needing resolution", tasks.size()));
                return {};
              });
    return none();
  });

  t.add("QueueResolveDependencies", 1, [](App& app, const Args& args) -> Result<Json> {
    auto names = args.strings(0);
    if (!names) return fail(names.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    (*q)->Add("ResolveDependencies", "Resolving Dependencies",
              [&app, list = names->value_or(std::vector<std::string>{})](
                  const Context& ctx, const RenameFunc&, const ProgressFunc& progress) {
                return resolveDependenciesBody(app, list, ctx, progress);
              });
    return none();
  });

  t.add("CancelTask", 1, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    // A refusal by the queue is passed on to the page as the error of the call.
    if (auto r = (*q)->CancelTask(*id); !r) return fail(r.error());
    return none();
  });
}

}  // namespace velkor::desktop
