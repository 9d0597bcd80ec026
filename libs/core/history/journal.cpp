// Recording entries, listing them and keeping the history within its limits.
#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include "base/fs.h"
#include "base/json.h"
#include "base/time.h"
#include "history/snapshot.h"
#include "logger/logger.h"
#include "platform/file_id.h"

namespace velkor::history {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kEntryFile = "entry.json";
// Begin creates the mark under this prefix and the listing finds it again by name, so both have to
// use the same one.
constexpr std::string_view kRunningPrefix = ".running-";

// A context name as one safe folder name.
std::string contextKey(const std::string& name) {
  std::string out;
  for (char c : name) {
    // Works byte by byte: "My Game/EU" becomes "My_Game_EU", and a letter of two UTF-8 bytes
    // becomes "__".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    out += plain ? c : '_';
  }
  // Dots pass the filter above, so these two names have to be caught here, or the path would lead
  // to the history folder itself or its parent.
  if (out.empty() || out == "." || out == "..") out = "default";
  return out;
}

Result<void> writeEntry(const stdfs::path& dir, const Entry& e) {
  return fs::writeFileAtomic(dir / kEntryFile, json::dump(json::Json(e), 2));
}

Result<Entry> readEntry(const stdfs::path& dir) {
  auto bytes = fs::readFile(dir / kEntryFile, fs::kMaxSmallFile);
  // The error is passed on as it is, because listLocked treats NotFound differently from an entry
  // it cannot read.
  if (!bytes) return std::unexpected(bytes.error());
  return json::decode<Entry>(*bytes);
}

// Whether a change is still being made under this entry folder: its owner
// holds the lock of a ".running-" file there.
bool isRunning(const stdfs::path& dir) {
  std::error_code ec;
  size_t running = 0;
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(kRunningPrefix)) ++running;
  }
  if (running == 0) return false;
  // With two marks of which one is abandoned, 1 < 2 means that someone still holds the other. A
  // mark that vanishes between the count and this call also reads as running, which makes the
  // listing keep the folder.
  return fs::abandonedEntries(dir, {std::string(kRunningPrefix)}).size() < running;
}

bool olderThanAMinute(const stdfs::path& p) {
  std::error_code ec;
  auto t = stdfs::last_write_time(p, ec);
  // A time that cannot be read counts as recent, so the folder is kept.
  return !ec && stdfs::file_time_type::clock::now() - t > std::chrono::minutes(1);
}

// Marks the undone entries (see Entry::Undone); `all` is newest first.
void markUndone(std::vector<Entry>& all) {
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < all.size(); ++i) index[all[i].ID] = i;
  // Newest first: an undo's own state is settled before the entry it undid.
  for (auto& e : all) {
    // Only a complete undo that still stands counts. If 2 undid 1 and 3 undid 2, entry 3 marks 2
    // as undone, 2 is then skipped here, and 1 stays in effect.
    if (e.Undoes.empty() || e.Undone || e.State != state::Complete) continue;
    // The entry undone may have been pruned already. The number check keeps an undo from marking
    // itself or a newer entry, whose turn in this loop has passed.
    if (auto it = index.find(e.Undoes); it != index.end() && all[it->second].Number() < e.Number()) {
      all[it->second].Undone = true;
    }
  }
}

}  // namespace

Journal::Journal(std::shared_ptr<store::LocalStorer> storer, stdfs::path root)
    : storer_(std::move(storer)), root_(std::move(root)) {}

stdfs::path Journal::DefaultRoot(const stdfs::path& baseDir) { return baseDir / "history"; }

Result<stdfs::path> Journal::contextDir() const {
  // Asked anew on each call, so the journal follows a switch of the active context.
  return root_ / contextKey(storer_->GetActiveContext());
}

Result<Place> Journal::place() const {
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  if (cfg->AddonPath.empty()) return fail("no active AddOns folder", ErrorKind::InvalidArgument);
  Place p;
  p.context = storer_->GetActiveContext();
  p.addons = stdfs::path(cfg->AddonPath);
  // With an AddOns folder of "/g/AddOns" the settings file is "/g/AddOnSettings.txt", and
  // SavedVariables lies beside it unless the configuration names another folder.
  const stdfs::path game = p.addons.parent_path();
  p.settings = game / "AddOnSettings.txt";
  p.savedVars = cfg->SavedVariablesPath.empty() ? game / "SavedVariables" : stdfs::path(cfg->SavedVariablesPath);
  // Zero and negative limits mean the default. Prune depends on both limits being positive: it
  // casts them to unsigned types and starts its count at maxEntries, which spares at least the
  // newest entry.
  p.maxEntries = cfg->HistoryMaxEntries > 0 ? cfg->HistoryMaxEntries : kDefaultMaxEntries;
  p.maxBytes = cfg->HistoryMaxBytes > 0 ? cfg->HistoryMaxBytes : kDefaultMaxBytes;
  return p;
}

Result<Recording> Journal::Begin(std::string operation, std::vector<std::string> args,
                                 std::vector<AddonChange> addons, std::vector<Target> targets) {
  auto where = place();
  if (!where) return std::unexpected(where.error());
  auto dirResult = contextDir();
  if (!dirResult) return std::unexpected(dirResult.error());
  const stdfs::path ctxDir = *dirResult;
  std::error_code ec;
  stdfs::create_directories(ctxDir, ec);
  if (ec) return fail(systemError("mkdir " + ctxDir.string(), ec));

  // The next number; a folder another process created meanwhile moves it on.
  int64_t next = 1;
  for (auto it = stdfs::directory_iterator(ctxDir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    Entry probe;
    probe.ID = it->path().filename().string();
    // Names that are not numbers give 0 and so leave this at 1 or more. Folders 3 and 7 lead to 8;
    // gaps are not filled.
    next = std::max(next, probe.Number() + 1);
  }
  stdfs::path dir;
  std::string id;
  for (int attempt = 0;; ++attempt) {
    id = std::to_string(next + attempt);
    dir = ctxDir / id;
    // Creating the folder is what claims the number. When it exists already the call returns false
    // without an error, so of two processes trying 8 one gets it and the other goes on to 9.
    if (stdfs::create_directory(dir, ec)) break;
    if (ec || attempt > 1000) return fail(systemError("mkdir " + dir.string(), ec ? ec : std::make_error_code(std::errc::file_exists)));
  }

  Recording rec;
  // The mark is taken before the entry is written. Otherwise another process could list the entry
  // as "recording" with nobody holding it, and delete it. Until the mark exists, the age check in
  // listLocked protects the empty folder.
  auto running = fs::OwnedTempFile::create(dir, kRunningPrefix);
  if (!running) {
    (void)fs::removeTree(dir);
    return std::unexpected(running.error());
  }
  rec.running_ = std::move(*running);
  rec.journal_ = this;
  rec.dir_ = dir;
  rec.id_ = id;

  Entry& e = rec.entry_;
  e.ID = id;
  e.Time = nowMillis();
  e.Context = where->context;
  e.Operation = std::move(operation);
  e.Args = std::move(args);
  e.Addons = std::move(addons);
  e.Targets = std::move(targets);
  e.State = std::string(state::Recording);
  // Gives up the recording before anything was changed. The mark is released first, so that its
  // file is no longer held when the folder is removed.
  auto abandon = [&](const Error& err) -> std::unexpected<Error> {
    rec.journal_ = nullptr;
    rec.running_ = fs::OwnedTempFile();
    (void)fs::removeTree(dir);
    return std::unexpected(err);
  };
  // Written ahead of the first snapshot, so a process killed while taking one leaves an entry that
  // the listing recognises and discards.
  if (auto r = writeEntry(dir, e); !r) return abandon(r.error());
  for (size_t k = 0; k < e.Targets.size(); ++k) {
    auto path = targetPath(*where, e.Targets[k]);
    if (!path) return abandon(path.error());
    // The number in the name is the target's index in e.Targets, so the order of the stored
    // targets must not change afterwards.
    auto existed = takeSnapshot(*path, dir / ("t" + std::to_string(k)), e.Targets[k].Kind);
    if (!existed) return abandon(existed.error());
    // The result has two layers: an error ends the recording, while an empty value means that
    // there was nothing at the path. An existing file of 0 bytes still has a value and counts as
    // existed.
    e.Targets[k].Existed = existed->has_value();
    e.SnapshotBytes += existed->value_or(0);
  }
  // This has to be on disk before the caller starts its change. An interrupted entry still marked
  // "recording" is deleted by the next listing, and the snapshot of the replaced files would go
  // with it.
  e.State = std::string(state::Incomplete);
  if (auto r = writeEntry(dir, e); !r) return abandon(r.error());
  return rec;
}

void Journal::finish(Recording& r, const std::optional<Error>& error, std::optional<std::vector<AddonChange>> addons) {
  r.entry_.State = std::string(error ? state::Failed : state::Complete);
  if (error) r.entry_.Error = error->message();
  if (addons) r.entry_.Addons = std::move(*addons);
  // Only logged, because the change itself has already been made. The entry on disk then stays
  // incomplete, which also keeps Prune from removing it.
  if (auto w = writeEntry(r.dir_, r.entry_); !w) {
    logger::Warnf("Could not mark change {} as finished: {}", r.id_, w.error().message());
  }
  // Released only after the final state is written. The other way round, a listing in between
  // would take the entry for an interrupted one.
  r.running_ = fs::OwnedTempFile();  // unlocks and deletes the running mark
  if (auto p = Prune(); !p) logger::Warnf("Could not prune the change history: {}", p.error().message());
}

Recording::Recording(Recording&& o) noexcept
    : journal_(std::exchange(o.journal_, nullptr)),
      dir_(std::move(o.dir_)),
      id_(std::move(o.id_)),
      entry_(std::move(o.entry_)),
      running_(std::move(o.running_)) {}

Recording& Recording::operator=(Recording&& o) noexcept {
  if (this != &o) {
    // Assigning over an active recording gives up its mark without finishing it, which leaves its
    // entry incomplete just as dropping the object would.
    journal_ = std::exchange(o.journal_, nullptr);
    dir_ = std::move(o.dir_);
    id_ = std::move(o.id_);
    entry_ = std::move(o.entry_);
    running_ = std::move(o.running_);
  }
  return *this;
}

// Without Complete the entry stays incomplete: the running mark goes with
// the object, so the next listing shows it as interrupted.
Recording::~Recording() = default;

void Recording::Complete(const std::optional<Error>& error, std::optional<std::vector<AddonChange>> addons) {
  if (journal_ == nullptr) return;
  // Cleared before finishing, so a second call does nothing. The pointer is not owning: the
  // journal has to outlive its active recordings.
  Journal* j = std::exchange(journal_, nullptr);
  j->finish(*this, error, std::move(addons));
}

// Callers hold mu_. This also cleans up as it reads, so even a plain listing may delete leftovers
// on disk.
Result<std::vector<Entry>> Journal::listLocked(const stdfs::path& dir) const {
  std::vector<Entry> out;
  std::error_code ec;
  // No folder yet means no changes yet: an empty list, not an error.
  if (!stdfs::exists(dir, ec)) return out;
  std::vector<stdfs::path> dirs;
  // The paths are collected first because the loop below removes some of these folders, which
  // should not happen under a live iterator.
  for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    dirs.push_back(it->path());
  }
  if (ec) return fail(systemError("read " + dir.string(), ec));
  for (const auto& d : dirs) {
    auto e = readEntry(d);
    const bool running = isRunning(d);
    if (!e) {
      // A folder whose entry was never written (killed at once) goes, once it
      // is old enough not to be one that a recording has just created.
      if (!running && e.error().is(ErrorKind::NotFound) && olderThanAMinute(d)) (void)fs::removeTree(d);
      continue;
    }
    // A folder that does not match its entry, such as "7" holding the entry with ID "5", is passed
    // over but left on disk.
    if (e->ID != d.filename().string() || e->Number() == 0) continue;
    if (e->State == state::Recording) {
      if (!running) {
        logger::Infof("Removing change history entry {} left by an interrupted recording", e->ID);
        (void)fs::removeTree(d);
      }
      continue;
    }
    // An entry already marked complete or failed is not reported as running, even if its mark has
    // not been released yet.
    e->Running = running && e->State == state::Incomplete;
    // Half-written entry files of a writer killed while marking it.
    if (!running && e->State == state::Incomplete) {
      fs::removeAbandonedTempFiles(d);
      for (const auto& mark : fs::abandonedEntries(d, {std::string(kRunningPrefix)})) {
        std::error_code rm;
        stdfs::remove(mark, rm);
      }
    }
    out.push_back(std::move(*e));
  }
  // Compared as numbers: as text, "9" would come before "10". markUndone needs this order.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.Number() > b.Number(); });
  markUndone(out);
  return out;
}

Result<std::vector<Entry>> Journal::List() const {
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  return listLocked(*dir);
}

Result<Entry> Journal::Get(const std::string& id) const {
  // Goes through the full list because Undone and Running depend on the other entries and the
  // marks, not on the entry's own file.
  auto all = List();
  if (!all) return std::unexpected(all.error());
  for (auto& e : *all) {
    if (e.ID == id) return e;
  }
  return fail(errorf(ErrorKind::NotFound, "change not found: {}", id));
}

Result<Entry> Journal::Newest() const {
  auto all = List();
  if (!all) return std::unexpected(all.error());
  for (auto& e : *all) {
    // An interrupted change goes ahead of newer finished ones: with 5 complete and 3 interrupted,
    // 3 is returned.
    if (e.State == state::Incomplete && !e.Running) return e;
  }
  for (auto& e : *all) {
    // If 2 undid 1, this returns 2, and undoing that brings change 1 back.
    if (e.Undone || e.Running) continue;
    // An undo whose entry is undone is what undid it; undoing it redoes.
    return e;
  }
  return fail("there is no change to undo", ErrorKind::NotFound);
}

namespace {

// Every file below `dir`, by identity.
void collectFiles(const stdfs::path& dir, std::vector<platform::FileIdentity>& out) {
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(dir, stdfs::directory_options::skip_permission_denied, ec);
       !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // A link to a folder is counted as an item of its own and not entered, so nothing outside the
    // snapshot is measured.
    if (it->is_directory(sec) && !it->is_symlink(sec)) continue;
    if (auto id = platform::fileIdentity(it->path())) out.push_back(*id);
  }
}

// Counts how many entries hold each file. A 10 MB file linked into entries 4 and 5 adds 10 MB
// once; removing 4 frees nothing, and only removing 5 as well takes the 10 MB off. The size noted
// at the first add is the one subtracted, so the total stays consistent.
struct Footprint {
  std::map<std::pair<uint64_t, uint64_t>, std::pair<int, uint64_t>> files;  // identity -> (entries, size)
  uint64_t bytes = 0;
  void add(const std::vector<platform::FileIdentity>& ids) {
    for (const auto& id : ids) {
      auto& slot = files[{id.device, id.index}];
      if (slot.first++ == 0) {
        slot.second = id.size;
        bytes += id.size;
      }
    }
  }
  void remove(const std::vector<platform::FileIdentity>& ids) {
    for (const auto& id : ids) {
      auto it = files.find({id.device, id.index});
      if (it == files.end()) continue;
      if (--it->second.first == 0) {
        bytes -= it->second.second;
        files.erase(it);
      }
    }
  }
};

// Each entry's files once (a file linked twice within one entry counts once there).
std::vector<platform::FileIdentity> entryFiles(const stdfs::path& dir) {
  std::vector<platform::FileIdentity> ids;
  collectFiles(dir, ids);
  // std::unique drops only neighbouring duplicates, so equal identities have to be brought
  // together first.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
    return std::pair(a.device, a.index) < std::pair(b.device, b.index);
  });
  ids.erase(std::unique(ids.begin(), ids.end(),
                        [](const auto& a, const auto& b) { return a.device == b.device && a.index == b.index; }),
            ids.end());
  return ids;
}

}  // namespace

Result<Usage> Journal::DiskUse() const {
  auto where = place();
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  auto all = listLocked(*dir);
  if (!all) return std::unexpected(all.error());
  Footprint fp;
  for (const auto& e : *all) fp.add(entryFiles(*dir / e.ID));
  Usage u;
  u.Bytes = fp.bytes;
  u.Entries = static_cast<int64_t>(all->size());
  // Without an AddOns folder place() fails, but the use can still be reported, with the default
  // limits.
  if (where) {
    u.MaxEntries = where->maxEntries;
    u.MaxBytes = where->maxBytes;
  }
  return u;
}

Result<void> Journal::Prune() {
  auto where = place();
  if (!where) return std::unexpected(where.error());
  auto dir = contextDir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(mu_);
  auto all = listLocked(*dir);
  if (!all) return std::unexpected(all.error());
  // An incomplete entry holds the only way back from an interrupted change, so neither limit may
  // remove it.
  auto keep = [](const Entry& e) { return e.Running || e.State == state::Incomplete; };
  std::vector<bool> gone(all->size(), false);
  // Count: newest first, everything past the limit that may go.
  for (size_t i = static_cast<size_t>(where->maxEntries); i < all->size(); ++i) {
    if (!keep((*all)[i])) gone[i] = true;
  }
  // Size: the oldest go first until the rest fits; the newest always stays.
  // The snapshots' sizes without counting shared files once bound the use
  // from above: when that fits, the folders need no walk.
  uint64_t bound = 0;
  for (size_t i = 0; i < all->size(); ++i) {
    if (!gone[i]) bound += (*all)[i].SnapshotBytes;
  }
  // Two entries of 600 MB that share all their files give a bound of 1200 MB. Under a limit of
  // 1000 MB that forces the walk, which finds about 600 MB and removes nothing.
  if (bound > static_cast<uint64_t>(where->maxBytes)) {
    Footprint fp;
    std::vector<std::vector<platform::FileIdentity>> files(all->size());
    for (size_t i = 0; i < all->size(); ++i) {
      if (gone[i]) continue;
      files[i] = entryFiles(*dir / (*all)[i].ID);
      fp.add(files[i]);
    }
    // The test comes before the decrement, so i runs from the last index down to 1 and never
    // reaches 0, the newest. Removing an entry whose files are all shared frees nothing, and the
    // loop then goes on to the next older-to-newer one.
    for (size_t i = all->size(); i-- > 1 && fp.bytes > static_cast<uint64_t>(where->maxBytes);) {
      if (gone[i] || keep((*all)[i])) continue;
      gone[i] = true;
      fp.remove(files[i]);
    }
  }
  for (size_t i = 0; i < all->size(); ++i) {
    if (!gone[i]) continue;
    logger::Debugf("Pruning change history entry {}", (*all)[i].ID);
    // Stops at the first failure. Entries not reached stay whole, and the next Prune works out
    // afresh what has to go.
    if (auto r = fs::removeTree(*dir / (*all)[i].ID); !r) return r;
  }
  return {};
}

Result<Recording> Start(Journal* journal, std::string operation, std::vector<std::string> args,
                        std::vector<AddonChange> addons, std::vector<Target> targets) {
  // Complete does nothing on an inactive recording, so callers need no separate path for running
  // without a history.
  if (journal == nullptr) return Recording();
  auto r = journal->Begin(std::move(operation), std::move(args), std::move(addons), std::move(targets));
  if (!r) return failWrap("failed to record change history: ", r.error());
  return r;
}

}  // namespace velkor::history
