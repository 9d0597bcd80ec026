// The history records as JSON, and how targets relate to each other.
#include <charconv>

#include "base/json.h"
#include "history/history.h"

namespace velkor::history {

using json::Json;
using json::get;
using json::put;
using json::putOmitEmpty;

namespace {

struct KindName {
  TargetKind kind;
  const char* name;
};
// Read in both directions by the Target converters below. A kind without a row here would be
// written with no "kind" at all, and from_json would then refuse it. The names are stored in
// entry.json, so renaming one makes entries already on disk unreadable.
constexpr KindName kKinds[] = {
    {TargetKind::AddonFolder, "addon_folder"},   {TargetKind::MetadataFile, "metadata_file"},
    {TargetKind::SettingsFile, "settings_file"}, {TargetKind::SavedVarsFile, "saved_variables_file"},
    {TargetKind::SavedVarsFolder, "saved_variables_folder"},
};

// The place as a path below the context ("AddOns/Foo/velkor.json").
std::string placeOf(const Target& t) {
  switch (t.Kind) {
    case TargetKind::AddonFolder: return "AddOns/" + t.Name;
    case TargetKind::MetadataFile: return "AddOns/" + t.Name + "/velkor.json";
    case TargetKind::SettingsFile: return "AddOnSettings.txt";
    case TargetKind::SavedVarsFile: return "SavedVariables/" + t.Name;
    case TargetKind::SavedVarsFolder: return "SavedVariables";
  }
  return {};
}

}  // namespace

std::string Describe(const Target& t) { return placeOf(t); }

bool Overlaps(const Target& a, const Target& b) {
  const std::string pa = placeOf(a), pb = placeOf(b);
  auto inside = [](const std::string& outer, const std::string& inner) {
    // The '/' check keeps the match to whole path parts. "AddOns/Foo" is 10 characters long, so
    // "AddOns/Foo/velkor.json" has '/' at index 10 and lies inside it, while "AddOns/FooBar" has
    // 'B' there and does not.
    return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  return inside(pa, pb) || inside(pb, pa);
}

int64_t Entry::Number() const {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(ID.data(), ID.data() + ID.size(), n);
  // The whole ID has to be digits that fit: "12" gives 12, while "12x" stops early and gives 0, as
  // do an empty ID and one too large for int64_t. The journal relies on 0 meaning "not an entry",
  // since its numbers start at 1.
  return ec == std::errc() && p == ID.data() + ID.size() ? n : 0;
}

void to_json(Json& j, const Target& v) {
  j = Json::object();
  for (const auto& k : kKinds) {
    if (k.kind == v.Kind) put(j, "kind", std::string(k.name));
  }
  // Settings files and the SavedVariables folder have a fixed place, so their name may be empty.
  putOmitEmpty(j, "name", v.Name);
  put(j, "existed", v.Existed);
}

void from_json(const Json& j, Target& v) {
  std::string kind;
  get(j, "kind", kind);
  bool known = false;
  for (const auto& k : kKinds) {
    if (kind == k.name) {
      v.Kind = k.kind;
      known = true;
    }
  }
  // Without this an unknown kind would leave Kind at its default, AddonFolder, and an undo would
  // act on the wrong place.
  if (!known) throw Json::type_error::create(302, "unknown history target kind: " + kind, &j);
  get(j, "name", v.Name);
  get(j, "existed", v.Existed);
}

void to_json(Json& j, const AddonChange& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "name", v.Name);
  put(j, "folders", v.Folders);
  put(j, "old_version", v.OldVersion);
  put(j, "new_version", v.NewVersion);
}

void from_json(const Json& j, AddonChange& v) {
  get(j, "id", v.ID);
  get(j, "name", v.Name);
  get(j, "folders", v.Folders);
  get(j, "old_version", v.OldVersion);
  get(j, "new_version", v.NewVersion);
}

void to_json(Json& j, const Entry& v) {
  j = Json::object();
  put(j, "id", v.ID);
  put(j, "time", v.Time);
  put(j, "context", v.Context);
  put(j, "operation", v.Operation);
  put(j, "args", v.Args);
  put(j, "addons", v.Addons);
  put(j, "targets", v.Targets);
  put(j, "state", v.State);
  putOmitEmpty(j, "error", v.Error);
  putOmitEmpty(j, "undoes", v.Undoes);
  put(j, "snapshot_bytes", v.SnapshotBytes);
  // Undone and Running are only ever written out. from_json does not read them back, because
  // listLocked works them out afresh from the other entries and the running marks.
  putOmitEmpty(j, "undone", v.Undone);
  putOmitEmpty(j, "running", v.Running);
}

void from_json(const Json& j, Entry& v) {
  get(j, "id", v.ID);
  get(j, "time", v.Time);
  get(j, "context", v.Context);
  get(j, "operation", v.Operation);
  get(j, "args", v.Args);
  get(j, "addons", v.Addons);
  get(j, "targets", v.Targets);
  get(j, "state", v.State);
  get(j, "error", v.Error);
  get(j, "undoes", v.Undoes);
  get(j, "snapshot_bytes", v.SnapshotBytes);
}

void to_json(Json& j, const Usage& v) {
  j = Json::object();
  put(j, "bytes", v.Bytes);
  put(j, "entries", v.Entries);
  put(j, "max_entries", v.MaxEntries);
  put(j, "max_bytes", v.MaxBytes);
}

void to_json(Json& j, const KeptVersion& v) {
  j = Json::object();
  put(j, "version", v.Version);
  put(j, "entry_id", v.EntryID);
  put(j, "time", v.Time);
}

}  // namespace velkor::history
