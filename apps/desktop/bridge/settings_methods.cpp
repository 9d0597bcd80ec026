// Methods about the settings and the game contexts.
#include <chrono>

#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "queue/queue.h"
#include "store/addon_folder.h"
#include "store/config.h"
#include "store/local_storer.h"
#include "store/store.h"

namespace velkor::desktop {

namespace {

using backend::none;

}  // namespace

void RegisterSettingsMethods(MethodTable& t) {
  // Without a store: the error (the page shows it; an empty record would
  // look like real settings).
  t.add("GetSettings", 0, [](App& app, const Args&) -> Result<Json> {
    auto storer = app.requireStore();
    if (!storer) return fail(storer.error());
    auto cfg = (*storer)->GetConfig();
    if (!cfg) return fail(cfg.error());
    return Json(*cfg);
  });

  // Rebuilds the addon manager with the record's catalogue lifetime and the
  // queue's download pool with its size, then saves the record; the rebuild
  // stands even when saving fails.
  t.add("SaveSettings", 1, [](App& app, const Args& args) -> Result<Json> {
    auto cfg = args.record<store::Config>(0, "a settings record");
    if (!cfg) return fail(cfg.error());
    auto s = app.requireStore();
    if (!s) return fail(s.error());
    // A context added or renamed on the page gets the check "context add"
    // makes (its name becomes a folder name); names already saved stay.
    auto saved = (*s)->GetConfig();
    for (const auto& [key, ctx] : cfg->Contexts) {
      for (const std::string& name : {key, ctx.Name}) {
        if (saved && saved->Contexts.contains(name)) continue;
        if (auto v = store::ValidateContextName(name); !v) return fail(v.error());
      }
    }
    if (auto r = app.rebuildAddonManager(std::chrono::seconds(cfg->CatalogCacheTTL)); !r) return fail(r.error());
    if (auto q = app.queueManager()) q->SetDownloadConcurrency(cfg->QueueConcurrentDownloads);
    if (auto r = (*s)->SaveConfig(*cfg); !r) return fail(r.error());
    return none();
  });

  t.add("GetActiveContext", 0, [](App& app, const Args&) -> Result<Json> {
    auto s = app.store();
    return Json(s ? s->GetActiveContext() : std::string());
  });

  t.add("SetActiveContext", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = args.string(0);
    if (!name) return fail(name.error());
    auto s = app.requireStore();
    if (!s) return fail(s.error());
    if (auto r = (*s)->SetActiveContext(*name); !r) return fail(r.error());
    if (auto r = app.rebuildAddonManager(app.catalogTTLFromConfig()); !r) return fail(r.error());
    app.emit("context-changed", Json(*name));
    app.emit("update-check-finished");
    return none();
  });

  t.add("AutoDetectContexts", 1, [](App&, const Args& args) -> Result<Json> {
    auto drives = args.strings(0);
    if (!drives) return fail(drives.error());
    auto found = store::DetectContexts(drives->value_or(std::vector<std::string>{}));
    if (!found) return Json(nullptr);
    return Json(*found);
  });

  // The folder check of the setup wizard and the settings screen; creates nothing.
  t.add("CheckAddonFolder", 1, [](App&, const Args& args) -> Result<Json> {
    auto path = args.string(0);
    if (!path) return fail(path.error());
    store::AddonFolderCheck c = store::CheckAddonFolder(*path);
    return Json{{"path", c.path}, {"exists", c.exists}, {"can_create", c.canCreate}, {"problem", c.problem}};
  });

  // Creates a missing AddOns folder, only where CheckAddonFolder allows it.
  t.add("CreateAddonFolder", 1, [](App&, const Args& args) -> Result<Json> {
    auto path = args.string(0);
    if (!path) return fail(path.error());
    if (auto r = store::CreateAddonFolder(*path); !r) return fail(r.error());
    return none();
  });

  t.add("GetAvailableDrives", 0, [](App&, const Args&) -> Result<Json> { return Json(store::GetAvailableDrives()); });
}

}  // namespace velkor::desktop
