// The change history: its entries and disk use, undo and rollback (queued,
// as they change the game's folders), the previous versions of an addon, and
// pinning an addon at its version.
#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "history/history.h"
#include "manager/manager.h"
#include "queue/queue.h"
#include "store/local_storer.h"

namespace velkor::desktop {

namespace {

using backend::none;

Result<std::shared_ptr<history::Journal>> requireHistory(App& app) {
  auto j = app.history();
  if (!j) return fail("store not initialized");
  return j;
}

}  // namespace

void RegisterHistoryMethods(MethodTable& t) {
  // The entries of the active context, newest first.
  t.add("GetHistory", 0, [](App& app, const Args&) -> Result<Json> {
    auto j = requireHistory(app);
    if (!j) return fail(j.error());
    auto list = (*j)->List();
    if (!list) return fail(list.error());
    return Json(*list);
  });

  t.add("GetHistoryUsage", 0, [](App& app, const Args&) -> Result<Json> {
    auto j = requireHistory(app);
    if (!j) return fail(j.error());
    auto u = (*j)->DiskUse();
    if (!u) return fail(u.error());
    return Json(*u);
  });

  // What undoing the entry would take back, newest first (the entry last).
  t.add("GetUndoPlan", 1, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto j = requireHistory(app);
    if (!j) return fail(j.error());
    auto plan = (*j)->UndoPlan(*id);
    if (!plan) return fail(plan.error());
    return Json(*plan);
  });

  // Queues the undo of an entry; with laterFirst the later changes of the
  // same folders are undone first, else such an undo fails with "undo the
  // later change first: ...".
  t.add("QueueUndo", 1, 2, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    bool laterFirst = false;
    if (args.has(1)) {
      auto b = args.boolean(1);
      if (!b) return fail(b.error());
      laterFirst = *b;
    }
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    if (auto j = requireHistory(app); !j) return fail(j.error());
    (*q)->Add("Undo", "Undoing change #" + *id,
              [&app, id = *id, laterFirst](const Context&, const queue::RenameFunc&,
                                            const queue::ProgressFunc& progress) -> Result<void> {
                progress("Undoing change...");
                auto j = requireHistory(app);
                if (!j) return fail(j.error());
                auto r = (*j)->Undo(id, laterFirst ? history::UndoMode::LaterFirst : history::UndoMode::RefuseLater);
                if (!r) return fail(r.error());
                return {};
              });
    return none();
  });

  // The versions of an addon (ID or folder name) the history keeps, newest first.
  t.add("GetAddonVersions", 1, [](App& app, const Args& args) -> Result<Json> {
    auto addon = args.string(0);
    if (!addon) return fail(addon.error());
    auto j = requireHistory(app);
    if (!j) return fail(j.error());
    auto kept = (*j)->Versions(*addon);
    if (!kept) return fail(kept.error());
    return Json(*kept);
  });

  t.add("QueueRollback", 2, [](App& app, const Args& args) -> Result<Json> {
    auto addon = args.string(0);
    if (!addon) return fail(addon.error());
    auto version = args.string(1);
    if (!version) return fail(version.error());
    auto q = app.requireQueueManager();
    if (!q) return fail(q.error());
    if (auto j = requireHistory(app); !j) return fail(j.error());
    (*q)->Add("Rollback", "Rolling back " + *addon + " to " + *version,
              [&app, addon = *addon, version = *version](const Context&, const queue::RenameFunc&,
                                                          const queue::ProgressFunc& progress) -> Result<void> {
                progress("Rolling back...");
                auto j = requireHistory(app);
                if (!j) return fail(j.error());
                auto r = (*j)->Rollback(addon, version);
                if (!r) return fail(r.error());
                return {};
              });
    return none();
  });

  // Pins (or unpins) every installed folder of the addon with this ID.
  t.add("SetAddonPinned", 2, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto pinned = args.boolean(1);
    if (!pinned) return fail(pinned.error());
    auto s = app.requireStore();
    if (!s) return fail(s.error());
    auto list = (*s)->ListInstalled();
    if (!list) return fail(list.error());
    bool found = false;
    for (auto& a : *list) {
      if (id->empty() || a.Metadata.ID != *id) continue;
      a.Metadata.Pinned = *pinned;
      if (auto r = (*s)->UpdateAddonMetadata(a); !r) return fail(r.error());
      found = true;
    }
    if (!found) return fail(errorf(ErrorKind::NotFound, "addon with id {} not found", *id));
    return none();
  });
}

}  // namespace velkor::desktop
