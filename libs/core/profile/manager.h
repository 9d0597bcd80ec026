// Profiles: named snapshots of the game's "AddOnSettings.txt".
//
// A profile is a byte-for-byte copy of the active context's settings file,
// kept as "<id>.txt" in the profiles folder (~/.velkor/profiles), with the list
// of all profiles in "profiles.json" beside it. Saving copies the settings file
// into the folder, applying copies a snapshot back over it.
//
// Every file the manager replaces ("profiles.json", snapshots, the settings
// file) is written atomically, so a crash or a failed copy leaves the old
// content in place. Every read-change-write of "profiles.json" holds one
// process-wide lock, and copying to or from the settings file holds that
// file's lock (LockSettingsFile), so concurrent operations never lose each
// other's changes.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/local_storer.h"

namespace velkor::history {
class Journal;
}

namespace velkor::profile {

// One saved snapshot.
struct Profile {
  std::string ID;    // version-4 UUID, 36 lower-case characters
  std::string Name;  // as the user gave it; not unique
  std::chrono::system_clock::time_point CreatedAt;
  bool operator==(const Profile&) const = default;
};

// JSON form {"id", "name", "created_at"}; "created_at" is RFC 3339 with
// fractional seconds (trailing zeros dropped) and the local zone offset, e.g.
// "2026-12-18T11:48:34.123456789+01:00". Decoding accepts any offset.
void to_json(nlohmann::ordered_json& j, const Profile& v);
void from_json(const nlohmann::ordered_json& j, Profile& v);

// Checks that `id` can name a snapshot file: a version-4 UUID (RFC 4122
// variant) in its 36-character hyphenated lower-case form. Anything else,
// including upper-case spellings, gives "invalid profile id: <id>" (kind
// InvalidArgument). Every entry point that takes a profile ID from outside
// (this manager, the command line, the desktop bridge) goes through it, so no
// ID can name a file outside the profiles folder.
Result<void> ValidateProfileID(std::string_view id);

// A fresh random version-4 UUID in the form ValidateProfileID accepts.
Result<std::string> newProfileID();

// Where profiles are kept: the user's home folder joined with ".velkor" and
// "profiles". The one place that decides the location; the folder is not
// created here.
Result<std::filesystem::path> profilesDir();

// Copies the regular file `source` over `destination` (through a symbolic
// link its target is replaced). The destination is replaced atomically: on
// any error it is left exactly as it was. A new destination gets the
// permission bits 0644, an existing one keeps its own.
// Errors: the source's stat error, "<source> is not a regular file", read and
// write errors.
Result<void> copyFile(const std::filesystem::path& source, const std::filesystem::path& destination);

class Manager {
 public:
  explicit Manager(std::shared_ptr<store::LocalStorer> storer);
  // The change history that applying a profile records into first.
  void SetHistory(std::shared_ptr<history::Journal> journal) { history_ = std::move(journal); }

  // Every saved profile in saving order; an empty list when there is no
  // "profiles.json" yet. A damaged list is an error (and is left alone).
  Result<std::vector<Profile>> ListProfiles() const;
  // A name for a new profile: not blank and not that of a saved profile,
  // letter case and surrounding blanks ignored ("Raid" and "raid " would be
  // told apart by nobody).
  Result<void> CheckNewProfileName(const std::string& name) const;
  // Snapshots the active context's settings file under a new ID and appends
  // {id, name, now} to the list.
  Result<void> SaveProfile(const std::string& name) const;
  // Copies the snapshot of `id` over the active context's settings file.
  Result<void> ApplyProfile(const std::string& id) const;
  // Removes `id` from the list and deletes its snapshot; an unknown (valid)
  // ID is no error.
  Result<void> DeleteProfile(const std::string& id) const;

 private:
  Result<std::filesystem::path> getProfilesDir() const;
  Result<std::filesystem::path> getManifestPath() const;
  Result<std::filesystem::path> getTargetFile() const;
  Result<std::vector<Profile>> readManifest(const std::filesystem::path& manifest) const;
  Result<void> saveManifest(const std::vector<Profile>& profiles) const;

  std::shared_ptr<store::LocalStorer> storer;
  std::shared_ptr<history::Journal> history_;
};

std::unique_ptr<Manager> NewManager(std::shared_ptr<store::LocalStorer> storer);

}  // namespace velkor::profile
