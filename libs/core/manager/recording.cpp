/*
 * Works out, before an addon is installed or removed, which folders and files the change touches
 * and how the history describes it. Both planners read the installed state through the storer and
 * change nothing on disk, so they must run before the change itself, while old versions and
 * folders can still be seen. What cannot be read is skipped without an error, leaving a shorter or
 * empty plan.
 */
#include "manager/recording.h"

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"
#include "manager/manager.h"
#include "platform/dirwalk.h"
#include "store/store.h"
#include "store/archive_names.h"
#include "store/zip_archive.h"

namespace velkor::manager {

namespace {

void addFolder(std::vector<history::Target>& targets, const std::string& name) {
  history::Target t{history::TargetKind::AddonFolder, name, false};
  // The linear search keeps first-seen order and drops repeats, so a folder both in the archive
  // and installed is one target.
  if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(std::move(t));
}

// An archive that cannot be opened or listed gives no names; the plan then holds just the
// installed folders.
std::vector<std::string> archiveFolders(const std::filesystem::path& archive) {
  auto zip = store::ZipArchive::fromFile(archive, false);
  if (!zip) return {};
  auto entries = zip->entries(store::NameReading::Guess);
  if (!entries) return {};
  std::vector<store::EntryPath> paths;
  for (const auto& e : *entries) {
    if (e.path) paths.push_back(*e.path);
  }
  return store::topLevelNames(paths);
}

}  // namespace

InstallPlan planInstall(store::LocalStorer& storer, const std::string& id, const domain::AddonMetadata& meta,
                        const std::filesystem::path& archive) {
  InstallPlan plan;
  plan.change.ID = id;
  plan.change.Name = meta.Name;
  plan.change.NewVersion = meta.Version;
  // The folders carrying the ID, from their metadata files alone: a full
  // listing would walk every addon's tree before each installation.
  std::vector<std::string> old;
  if (auto cfg = storer.GetConfig(); cfg && !cfg->AddonPath.empty()) {
    if (auto entries = platform::listDirectory(cfg->AddonPath)) {
      // Sorting makes the result independent of directory order: OldVersion comes from the first
      // matching folder by name that has a version.
      std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      for (const auto& e : *entries) {
        if (!e.isDirectory) continue;
        auto bytes = fs::readFile(std::filesystem::path(cfg->AddonPath) / e.name / store::kMetadataFileName,
                                  fs::kMaxMetadataFile);
        if (!bytes) continue;
        auto m = json::decode<domain::AddonMetadata>(*bytes);
        if (!m || m->ID.empty() || m->ID != id) continue;
        old.push_back(e.name);
        if (plan.change.OldVersion.empty()) plan.change.OldVersion = m->Version;
        // One pinned folder is enough to pin the whole addon.
        plan.pinned = plan.pinned || m->Pinned;
      }
    }
  }
  const std::vector<std::string> tops = archiveFolders(archive);
  for (const auto& f : tops) addFolder(plan.targets, f);
  for (const auto& f : old) addFolder(plan.targets, f);
  // With A and B installed and an archive holding B and C, the targets are B, C, A, but Folders is
  // A, B.
  plan.change.Folders = old.empty() ? tops : old;
  if (!old.empty()) plan.operation = plan.change.OldVersion == meta.Version ? "reinstall" : "update";
  return plan;
}

RemovePlan planRemove(store::LocalStorer& storer, const std::string& id, bool removeSavedVars) {
  RemovePlan plan;
  auto list = storer.ListInstalled();
  if (!list) return plan;
  // These pointers point into the list, which must stay alive and unchanged while they are used.
  std::vector<const domain::Addon*> doomed;
  for (const auto& a : *list) {
    if (!a.Metadata.ID.empty() && a.Metadata.ID == id) doomed.push_back(&a);
  }
  // The folder name counts only when no folder carries the ID.
  if (doomed.empty()) {
    for (const auto& a : *list) {
      if (folderNameOf(a) == id) {
        doomed.push_back(&a);
        break;
      }
    }
  }
  if (doomed.empty()) return plan;
  history::AddonChange change;
  change.ID = doomed.front()->Metadata.ID;
  change.Name = doomed.front()->Metadata.Name;
  change.OldVersion = doomed.front()->Metadata.Version;
  for (const auto* a : doomed) {
    change.Folders.push_back(folderNameOf(*a));
    addFolder(plan.targets, folderNameOf(*a));
  }
  plan.addons.push_back(std::move(change));
  // The id becomes part of a file name here, so one with a path separator, or a bare dot name,
  // adds no SavedVariables targets.
  const bool plain = !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos;
  if (removeSavedVars && plain) {
    plan.targets.push_back({history::TargetKind::SavedVarsFile, id + ".lua", false});
    plan.targets.push_back({history::TargetKind::SavedVarsFile, id + ".bak", false});
  }
  return plan;
}

std::vector<history::Target> metadataTargets(const std::vector<std::string>& folders) {
  std::vector<history::Target> out;
  for (const auto& f : folders) out.push_back({history::TargetKind::MetadataFile, f, false});
  return out;
}

}  // namespace velkor::manager
