// Undoing recorded changes and putting back earlier addon versions.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>

#include "history/history.h"
#include "history/snapshot.h"
#include "logger/logger.h"

namespace velkor::history {

namespace stdfs = std::filesystem;

namespace {

bool touchesAny(const Entry& e, const std::vector<Target>& places) {
  for (const auto& t : e.Targets) {
    for (const auto& p : places) {
      if (Overlaps(t, p)) return true;
    }
  }
  return false;
}

// Builds the one-line text used in error messages and the log, for example "#12 undo 9 (...)",
// with the described targets in the brackets.
std::string summary(const Entry& e) {
  std::string what = e.Operation;
  if (!e.Args.empty()) what += " " + fmt::format("{}", fmt::join(e.Args, " "));
  std::vector<std::string> places;
  for (const auto& t : e.Targets) places.push_back(Describe(t));
  return fmt::format("#{} {} ({})", e.ID, what, fmt::join(places, ", "));
}

std::vector<AddonChange> reversed(std::vector<AddonChange> addons) {
  for (auto& a : addons) std::swap(a.OldVersion, a.NewVersion);
  return addons;
}

// An empty name has to be turned away first, or it would equal the ID or name of a change that
// recorded none. The comparison is exact, case included.
bool matchesAddon(const AddonChange& a, const std::string& addon) {
  if (addon.empty()) return false;
  if (a.ID == addon || a.Name == addon) return true;
  return std::find(a.Folders.begin(), a.Folders.end(), addon) != a.Folders.end();
}

}  // namespace

// Expects `all` newest first and mu_ held by the caller. The result starts with the newest change
// to undo and ends with the requested one, so it is never empty on success.
Result<std::vector<Entry>> Journal::planLocked(const std::vector<Entry>& all, const std::string& id) const {
  auto it = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.ID == id; });
  if (it == all.end()) return fail(errorf(ErrorKind::NotFound, "change not found: {}", id));
  const Entry& entry = *it;
  if (entry.Running) {
    return fail(errorf(ErrorKind::InvalidArgument, "change #{} is still being made", entry.ID));
  }
  if (entry.Undone) {
    return fail(errorf(ErrorKind::InvalidArgument, "change #{} was already undone (undo its undo to redo it)",
                       entry.ID));
  }
  std::map<std::string, const Entry*> byID;
  for (const auto& e : all) byID[e.ID] = &e;
  // Later changes that are in effect and touch what the entry (or a later
  // change already taken in) touched. An undone change and the undo that took
  // it back cancel out.
  std::vector<Target> places = entry.Targets;
  std::vector<Entry> later;
  // The reverse iterator starts at the entry just newer than `it`. Going upwards in age lets one
  // pass find chains: if #3 touches A, #4 touches A and B, and #5 touches only B, then #4 adds B
  // to `places` and #5 is caught too, giving the plan #5, #4, #3.
  for (auto e = std::make_reverse_iterator(it); e != all.rend(); ++e) {  // oldest to newest
    if (e->Undone) continue;
    // An undo cancels out only when it completed and its original is marked undone. One that
    // stopped halfway may have switched some targets, so it stays a candidate for the plan.
    if (!e->Undoes.empty()) {
      auto undid = byID.find(e->Undoes);
      if (undid != byID.end() && undid->second->Undone && e->State == state::Complete) continue;
    }
    if (!touchesAny(*e, places)) continue;
    // Checked after the overlap test, so a running change elsewhere does not block this undo.
    if (e->Running) {
      return fail(errorf(ErrorKind::InvalidArgument, "a later change is still being made: {}", summary(*e)));
    }
    places.insert(places.end(), e->Targets.begin(), e->Targets.end());
    later.push_back(*e);
  }
  std::reverse(later.begin(), later.end());  // newest first
  later.push_back(entry);
  return later;
}

// Computes the same plan as Undo but changes nothing, so a caller can show what would be undone.
Result<std::vector<Entry>> Journal::UndoPlan(const std::string& id) const {
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  auto all = listLocked(*dir);
  if (!all) return std::unexpected(all.error());
  return planLocked(*all, id);
}

// Undoes the plan newest first, recording a separate entry for each change. If one fails, those
// already undone stay undone and only the error is returned.
Result<std::vector<Entry>> Journal::Undo(const std::string& id, UndoMode mode) {
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  auto all = listLocked(*dir);
  if (!all) return std::unexpected(all.error());
  auto plan = planLocked(*all, id);
  if (!plan) return std::unexpected(plan.error());
  // A plan of one holds just the requested change. Otherwise the front is the newest dependent
  // change, the one that has to go first.
  if (plan->size() > 1 && mode == UndoMode::RefuseLater) {
    return fail(errorf(ErrorKind::AlreadyExists, "undo the later change first: {}", summary(plan->front())));
  }
  std::vector<Entry> made;
  for (const auto& e : *plan) {
    std::vector<Restore> items;
    for (size_t k = 0; k < e.Targets.size(); ++k) {
      // The snapshot is found by the target's position in the entry: the third target lies in
      // "t2". A target that did not exist before the change is restored as absent, which means
      // removing it.
      items.push_back(Restore{e.Targets[k], e.Targets[k].Existed, *dir / e.ID / ("t" + std::to_string(k))});
    }
    logger::Infof("Undoing change {}", summary(e));
    auto u = restore(items, "undo", {e.ID}, reversed(e.Addons), e.ID);
    if (!u) return failWrap(fmt::format("failed to undo change #{}: ", e.ID), u.error());
    made.push_back(std::move(*u));
  }
  return made;
}

// Shared by Undo and Rollback. The switch is itself recorded as a change, which is what makes an
// undo or a rollback undoable in turn.
Result<Entry> Journal::restore(const std::vector<Restore>& items, std::string operation, std::vector<std::string> args,
                               std::vector<AddonChange> addons, std::string undoes) {
  auto where = place();
  if (!where) return std::unexpected(where.error());
  std::vector<Target> targets;
  for (const auto& i : items) targets.push_back(Target{i.target.Kind, i.target.Name, false});
  // Has to come before the first putBack, while the targets are still in their present state. If
  // it fails, nothing has been switched.
  auto rec = Begin(std::move(operation), std::move(args), std::move(addons), std::move(targets));
  if (!rec) return failWrap("failed to record change history: ", rec.error());
  // This link lets planLocked pair an undo with its original. Rollback passes it empty and so
  // counts as an ordinary change.
  if (!undoes.empty()) rec->entry_.Undoes = undoes;
  // Each target switches in one step; a kill between two leaves this
  // entry incomplete, and undoing it puts back what was there before.
  std::optional<Error> failure;
  // Stops at the first failure without reverting the targets already switched; the failure is
  // handed to Complete.
  for (size_t k = 0; k < items.size(); ++k) {
    if (onStep) onStep("switching " + std::to_string(k));
    if (auto r = putBack(*where, items[k]); !r) {
      failure = r.error();
      break;
    }
    if (onStep) onStep("switched " + std::to_string(k));
  }
  // Copied before Complete runs, so the copy's State is filled in by hand below.
  Entry made = rec->entry_;
  rec->Complete(failure);
  if (failure) return std::unexpected(*failure);
  made.State = std::string(state::Complete);
  return made;
}

// A change's snapshot holds the state before it, so the version it keeps is OldVersion, not
// NewVersion.
Result<std::vector<KeptVersion>> Journal::Versions(const std::string& addon) const {
  auto all = List();
  if (!all) return std::unexpected(all.error());
  std::vector<KeptVersion> out;
  for (const auto& e : *all) {
    for (const auto& a : e.Addons) {
      // Without a folder list the all_of below would be true for nothing at all, and the change
      // would pass as a whole snapshot.
      if (!matchesAddon(a, addon) || a.OldVersion.empty() || a.Folders.empty()) continue;
      // Every folder of the addon must be in the snapshot.
      bool whole = std::all_of(a.Folders.begin(), a.Folders.end(), [&](const std::string& f) {
        return std::any_of(e.Targets.begin(), e.Targets.end(), [&](const Target& t) {
          return t.Kind == TargetKind::AddonFolder && t.Name == f && t.Existed;
        });
      });
      if (!whole) continue;
      // The first entry listed for a version wins, so each version appears once.
      if (std::any_of(out.begin(), out.end(), [&](const KeptVersion& k) { return k.Version == a.OldVersion; })) {
        continue;
      }
      out.push_back(KeptVersion{a.OldVersion, e.ID, e.Time});
    }
  }
  return out;
}

// Restores the addon's folders from the snapshot that Versions picked for this version, and
// removes folders it has gained since.
Result<Entry> Journal::Rollback(const std::string& addon, const std::string& version) {
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  auto kept = Versions(addon);
  if (!kept) return std::unexpected(kept.error());
  auto v = std::find_if(kept->begin(), kept->end(), [&](const KeptVersion& k) { return k.Version == version; });
  if (v == kept->end()) {
    return fail(errorf(ErrorKind::NotFound, "no kept version {} of {}", version, addon));
  }
  auto source = Get(v->EntryID);
  if (!source) return std::unexpected(source.error());
  const AddonChange* change = nullptr;
  for (const auto& a : source->Addons) {
    // Points into `source`, which must stay alive and unchanged while `change` is used.
    if (matchesAddon(a, addon) && a.OldVersion == version) change = &a;
  }
  if (change == nullptr) return fail(errorf(ErrorKind::NotFound, "no kept version {} of {}", version, addon));

  std::vector<Restore> items;
  std::vector<std::string> folders;
  // `k` counts skipped targets too, because snapshot folders are numbered over the full list.
  // Targets of other kinds, and folders of other addons in the same change, are left as they are
  // now.
  for (size_t k = 0; k < source->Targets.size(); ++k) {
    const Target& t = source->Targets[k];
    if (t.Kind != TargetKind::AddonFolder || !t.Existed) continue;
    if (std::find(change->Folders.begin(), change->Folders.end(), t.Name) == change->Folders.end()) continue;
    items.push_back(Restore{t, true, *dir / source->ID / ("t" + std::to_string(k))});
    folders.push_back(t.Name);
  }
  // Folders the addon has now but did not have then go.
  std::string current;
  std::vector<std::string> currentFolders;
  // If the listing fails, or the change has no ID to match by, the rollback still goes ahead, but
  // no extra folder is removed and the current version stays empty. With A and B then and A and C
  // now, A and B are put back and C is removed.
  if (auto installed = storer_->ListInstalled()) {
    for (const auto& a : *installed) {
      if (change->ID.empty() || a.Metadata.ID != change->ID) continue;
      if (current.empty()) current = a.Metadata.Version;
      const std::string folder = stdfs::path(a.InstalledPath).filename().string();
      currentFolders.push_back(folder);
      if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
      items.push_back(Restore{Target{TargetKind::AddonFolder, folder, false}, false, {}});
    }
  }
  AddonChange rolled = *change;
  // Together with the folders set below, this lets Versions offer the replaced version later; with
  // an empty OldVersion it would skip this entry.
  rolled.OldVersion = current;
  // This entry's snapshot holds the addon as it is now: every folder of it.
  if (!currentFolders.empty()) rolled.Folders = currentFolders;
  rolled.NewVersion = version;
  logger::Infof("Rolling back {} to version {} from change #{}", addon, version, source->ID);
  auto made = restore(items, "rollback", {addon, version}, {rolled}, {});
  if (!made) return failWrap("failed to roll back addon: ", made.error());
  return made;
}

}  // namespace velkor::history
