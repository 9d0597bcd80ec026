// The change history of a game context: every change Velkor makes to the
// context's folders (addon folders, their metadata files, AddOnSettings.txt,
// SavedVariables) is recorded before it starts, together with a snapshot of
// what it replaces, so that it can be undone and earlier addon versions can
// be put back.
//
// Layout below the history folder (configuration folder/"history"):
//   <context>/<id>/entry.json    the entry (written atomically)
//   <context>/<id>/t<k>          the snapshot of the entry's k-th target:
//                                a folder tree of hard links into the
//                                replaced files (copies where the file system
//                                cannot link) or a copy of a single file
//   <context>/<id>/.running-*    held (locked) while the change is under way
//
// An entry goes through three states: "recording" (the snapshot is being
// taken; nothing has changed yet), "incomplete" (the snapshot is whole and
// the change has started) and "complete" (or "failed", when the operation
// reported an error). A process killed while recording leaves an entry that
// the next listing discards; one killed during the change leaves an
// incomplete entry, which the next start shows and which can be undone.
//
// Undoing an entry is itself recorded (an entry of operation "undo" naming
// the entry it undid), so an undo can be taken back by undoing it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/owned_temp.h"
#include "store/config.h"
#include "store/local_storer.h"

namespace velkor::history {

// What a change touches. Targets are named relative to the context: an addon
// folder or an addon's metadata file by the folder's name, a SavedVariables
// file by its file name.
enum class TargetKind {
  AddonFolder,      // AddOns/<name>
  MetadataFile,     // AddOns/<name>/velkor.json
  SettingsFile,     // AddOnSettings.txt
  SavedVarsFile,    // SavedVariables/<name>
  SavedVarsFolder,  // SavedVariables
};

struct Target {
  TargetKind Kind = TargetKind::AddonFolder;
  std::string Name;
  bool Existed = false;  // whether it existed before the change (filled when recorded)
  bool operator==(const Target&) const = default;
};

// Whether two targets name the same place or one lies inside the other.
bool Overlaps(const Target& a, const Target& b);
// "AddOns/Foo", "AddOnSettings.txt", "SavedVariables/Foo.lua": how a target is shown.
std::string Describe(const Target& t);

struct AddonChange {
  std::string ID;
  std::string Name;
  std::vector<std::string> Folders;
  std::string OldVersion;  // empty when the addon was not installed before
  std::string NewVersion;  // empty when the change removed it
  bool operator==(const AddonChange&) const = default;
};

namespace state {
inline constexpr std::string_view Recording = "recording";
inline constexpr std::string_view Incomplete = "incomplete";
inline constexpr std::string_view Complete = "complete";
inline constexpr std::string_view Failed = "failed";
}  // namespace state

struct Entry {
  std::string ID;        // "1", "2", ...: increasing within a context
  int64_t Time = 0;      // milliseconds since the Unix epoch
  std::string Context;
  std::string Operation;  // install, update, reinstall, remove, enable, disable, profile-apply,
                          // savedvars-restore, auto-link, relink, undo, rollback
  std::vector<std::string> Args;
  std::vector<AddonChange> Addons;
  std::vector<Target> Targets;
  std::string State;
  std::string Error;   // the operation's error text when it failed
  std::string Undoes;  // for an undo: the ID of the entry it undid
  uint64_t SnapshotBytes = 0;  // the snapshot's files' sizes, links into other entries included
  // Filled by listings, not stored: whether a complete later undo (itself
  // not undone) has taken this entry back, and whether a change is still
  // running under it (in this or another process).
  bool Undone = false;
  bool Running = false;
  int64_t Number() const;
};

void to_json(nlohmann::ordered_json& j, const Target& v);
void from_json(const nlohmann::ordered_json& j, Target& v);
void to_json(nlohmann::ordered_json& j, const AddonChange& v);
void from_json(const nlohmann::ordered_json& j, AddonChange& v);
void to_json(nlohmann::ordered_json& j, const Entry& v);
void from_json(const nlohmann::ordered_json& j, Entry& v);

inline constexpr int64_t kDefaultMaxEntries = 100;
inline constexpr int64_t kDefaultMaxBytes = int64_t{2} << 30;  // 2 GiB

// Disk use and retention of one context's history.
struct Usage {
  uint64_t Bytes = 0;  // bytes of the snapshot files, each file counted once however many links it has
  int64_t Entries = 0;
  int64_t MaxEntries = kDefaultMaxEntries;
  int64_t MaxBytes = kDefaultMaxBytes;
};
void to_json(nlohmann::ordered_json& j, const Usage& v);

// A version of an addon that a snapshot still holds.
struct KeptVersion {
  std::string Version;
  std::string EntryID;  // the entry whose snapshot holds it
  int64_t Time = 0;     // when it was replaced
};
void to_json(nlohmann::ordered_json& j, const KeptVersion& v);

class Journal;
struct Place;  // the context's folders (internal)
struct Restore;  // one step of an undo (internal)

// One change under way. Complete() marks the entry complete (or failed);
// an object dropped without it leaves the entry incomplete, as a crash would.
class Recording {
 public:
  Recording() = default;
  Recording(Recording&&) noexcept;
  Recording& operator=(Recording&&) noexcept;
  ~Recording();
  // Marks the entry complete, or failed when `error` is given. `addons`,
  // when given, replaces the entry's addon list (new versions known now).
  void Complete(const std::optional<Error>& error = std::nullopt,
                std::optional<std::vector<AddonChange>> addons = std::nullopt);
  bool active() const { return journal_ != nullptr; }
  const std::string& id() const { return id_; }

 private:
  friend class Journal;
  Journal* journal_ = nullptr;
  std::filesystem::path dir_;
  std::string id_;
  Entry entry_;
  fs::OwnedTempFile running_;  // locked while the change is under way
};

enum class UndoMode {
  RefuseLater,  // refuse when a later change touched the same folders or files
  LaterFirst,   // undo those later changes first, newest first
};

// The history of the store's active context. Thread-safe; entries of one
// context written by several processes get distinct IDs.
class Journal {
 public:
  // `root` is the history folder (configuration folder/"history").
  Journal(std::shared_ptr<store::LocalStorer> storer, std::filesystem::path root);
  // The usual history folder of a store opened by NewLocalStore.
  static std::filesystem::path DefaultRoot(const std::filesystem::path& baseDir);

  // Records an entry before a change: takes the snapshot of every target
  // (filling its Existed flag) and writes the entry as incomplete.
  Result<Recording> Begin(std::string operation, std::vector<std::string> args, std::vector<AddonChange> addons,
                          std::vector<Target> targets);

  // Newest first. Leftovers of killed recordings are discarded on the way.
  Result<std::vector<Entry>> List() const;
  Result<Entry> Get(const std::string& id) const;
  // The newest entry that can be undone now: an incomplete one first, else
  // the newest change not undone yet.
  Result<Entry> Newest() const;
  // The entries Undo(id, LaterFirst) would take back, newest first (the
  // entry itself last). An error when the entry cannot be undone at all.
  Result<std::vector<Entry>> UndoPlan(const std::string& id) const;
  // Puts back what the entry replaced. Returns the undo entries made, newest
  // change's first. Refused (kind AlreadyExists) with "undo the later change
  // first: ..." when a later change touched the same places and mode is
  // RefuseLater.
  Result<std::vector<Entry>> Undo(const std::string& id, UndoMode mode);

  // Versions of an addon (ID, name or folder name) that snapshots still hold, newest first.
  Result<std::vector<KeptVersion>> Versions(const std::string& addon) const;
  // Installs a kept version again from its snapshot (an entry of its own).
  Result<Entry> Rollback(const std::string& addon, const std::string& version);

  Result<Usage> DiskUse() const;
  // Removes the oldest entries beyond the limits; never an incomplete or
  // running one. Called after every completed change.
  Result<void> Prune();

  // Test hook: called with a step name at points of an undo ("switched <k>"),
  // so tests and the kill harness can stop there.
  std::function<void(const std::string&)> onStep;

 private:
  friend class Recording;
  Result<Place> place() const;
  Result<std::filesystem::path> contextDir() const;
  Result<std::vector<Entry>> listLocked(const std::filesystem::path& dir) const;
  Result<std::vector<Entry>> planLocked(const std::vector<Entry>& all, const std::string& id) const;
  Result<Entry> restore(const std::vector<Restore>& items, std::string operation, std::vector<std::string> args,
                        std::vector<AddonChange> addons, std::string undoes);
  void finish(Recording& r, const std::optional<Error>& error, std::optional<std::vector<AddonChange>> addons);

  std::shared_ptr<store::LocalStorer> storer_;
  std::filesystem::path root_;
  mutable std::recursive_mutex mu_;  // one undo, rollback or prune at a time in this process
};

// Begins a recording on `journal` when there is one; without a journal the
// returned recording is inactive. A change whose recording fails must not
// start: the error is "failed to record change history: %w".
Result<Recording> Start(Journal* journal, std::string operation, std::vector<std::string> args,
                        std::vector<AddonChange> addons, std::vector<Target> targets);

}  // namespace velkor::history
