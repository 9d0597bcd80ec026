// Listing the installed addons of the active AddOns folder, rewriting one
// folder's metadata file and removing a folder.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "domain/types.h"
#include "platform/dirwalk.h"
#include "store/manifest.h"
#include "store/nested.h"
#include "store/store.h"

namespace velkor::store {

namespace stdfs = std::filesystem;
using domain::Addon;
using domain::AddonMetadata;

namespace {

// Names put into the sets and names looked up in them must both go through this function, or equal
// names would not meet.
std::string lower(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode::toLower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// NormalizeDependencyName only strips a "-<digits>..." suffix; names without
// a "-" normalise to their lower-case form, which is already at hand.
std::string normalized(std::string_view name, const std::string& lowered) {
  if (name.find('-') == std::string_view::npos) return lowered;
  return domain::NormalizeDependencyName(name);
}

// Stores the plain lower-case form and the normalised one, so a lookup can succeed by either. `n`
// is computed before `l` is moved into the set; for a name without "-" the second insert adds
// nothing.
void addForms(std::unordered_set<std::string>& set, std::string_view name) {
  std::string l = lower(name);
  std::string n = normalized(name, l);
  set.insert(std::move(l));
  set.insert(std::move(n));
}

bool contains(const std::unordered_set<std::string>& set, const std::string& s) { return set.find(s) != set.end(); }

// A failed read and a failed decode look the same to the caller: the folder counts as one without
// metadata, and can still be listed through its manifest.
std::optional<AddonMetadata> readMetadata(const stdfs::path& folder) {
  auto text = fs::readFile(folder / kMetadataFileName, fs::kMaxMetadataFile);
  if (!text) return std::nullopt;
  auto meta = json::decode<AddonMetadata>(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

}  // namespace

// Without a scan no nested records are made, so callers such as Remove see top-level folders only.
Result<std::vector<Addon>> LocalStore::ListInstalled() const { return listing(nullptr); }

Result<std::vector<Addon>> LocalStore::ListInstalledWithNested() const {
  // The scan lives for this one call: listing() fills it during the walk and uses it up before
  // returning.
  NestedScan scan;
  return listing(&scan);
}

// Works in stages: list and sort the top-level folders, walk them all for nested names, build the
// records, then merge in the nested ones. The walk has to finish before the first record is built,
// because keepDependency asks about the names of all folders.
Result<std::vector<Addon>> LocalStore::listing(NestedScan* nestedScan) const {
  const stdfs::path root = addonPath();
  auto listed = platform::listDirectory(root);
  if (!listed) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a link at `root` whose target is gone still
    // exists here and gives an error. Only a root that is absent altogether counts as an empty
    // listing.
    if (listed.error().is(ErrorKind::NotFound) && !stdfs::exists(stdfs::symlink_status(root, ec))) {
      return std::vector<Addon>{};
    }
    return fail(listed.error());
  }
  std::vector<platform::DirEntry> entries;
  for (auto& e : *listed) {
    if (e.isDirectory) entries.push_back(std::move(e));
  }
  // MergeNestedAddons compares parents with the same plain `<`; another order here would put
  // nested records in the wrong place.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

  std::unordered_set<std::string> topLevel;
  std::unordered_set<std::string> nestedRaw;
  for (const auto& e : entries) {
    // Every top-level directory is entered, including those later skipped for having neither
    // metadata nor manifest.
    addForms(topLevel, e.name);
    auto onDir = [&](std::string_view n) { nestedRaw.emplace(n); };
    if (nestedScan != nullptr) {
      platform::walkDirectoryNamesAndFiles(root / e.name, onDir, kNestedAddonLevels,
                                           [&](const std::string& rel, std::string_view file) {
                                             nestedScan->seeFile(e.name, rel, file);
                                           });
    } else {
      platform::walkDirectoryNames(root / e.name, onDir);
    }
  }
  // Many nested folders share names ("Libs", "textures"); convert each once.
  std::unordered_set<std::string> nested;
  // Twice the count, since addForms can add two forms for each name.
  nested.reserve(nestedRaw.size() * 2);
  for (const auto& n : nestedRaw) addForms(nested, n);

  // Drops a dependency only when it is found solely as a nested folder. A top-level match keeps it
  // at once, and a name found nowhere is kept too, so a dependency that is not installed still
  // shows in the record.
  auto keepDependency = [&](const std::string& dep) {
    std::string l = lower(dep);
    std::string n = normalized(dep, l);
    if (contains(topLevel, l) || contains(topLevel, n)) return true;
    return !contains(nested, l) && !contains(nested, n);
  };

  std::vector<Addon> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    const stdfs::path path = root / e.name;
    const int64_t folderTime = platform::modificationTimeMillis(path);
    std::optional<AddonMetadata> meta = readMetadata(path);
    // Fills in a missing provider from the ID: one starting with "velkor:" gives ProviderVelkor,
    // any other gives ProviderESOUI. Without an ID it stays empty. Only the record changes; the
    // metadata file is not rewritten here.
    if (meta && meta->ProviderName.empty() && !meta->ID.empty()) {
      meta->ProviderName = meta->ID.starts_with("velkor:") ? std::string(domain::ProviderVelkor)
                                                            : std::string(domain::ProviderESOUI);
    }

    std::optional<ManifestInfo> manifest;
    if (std::string mp = FindManifestPath(path.string(), e.name); !mp.empty()) {
      if (auto parsed = ParseManifest(mp)) manifest = std::move(*parsed);
    }

    Addon a;
    a.InstalledPath = path.string();
    if (manifest) {
      std::optional<std::vector<std::string>> deps;
      if (auto declared = ParseDependsOnField(manifest->DependsOn)) {
        std::vector<std::string> kept;
        for (auto& d : *declared) {
          if (keepDependency(d)) kept.push_back(std::move(d));
        }
        if (!kept.empty()) deps = std::move(kept);
      }
      if (meta) {
        a.Metadata = std::move(*meta);
        // The manifest decides the dependencies, even over those stored in the metadata file: when
        // `deps` is unset, the stored list is cleared.
        a.Metadata.Dependencies = std::move(deps);
        // Zero means no recorded date, so the folder's modification time stands in.
        if (a.Metadata.InstallDate == 0) a.Metadata.InstallDate = folderTime;
        a.Status = std::string(a.Metadata.HasConflict ? domain::status::Conflict : domain::status::Installed);
      } else {
        a.Metadata.Name = manifest->Title.empty() ? e.name : manifest->Title;
        a.Metadata.Author = manifest->Author;
        a.Metadata.Version = manifest->Version;
        a.Metadata.Description = manifest->Description;
        a.Metadata.Dependencies = std::move(deps);
        a.Metadata.InstallDate = folderTime;
        a.Status = std::string(domain::status::Unmanaged);
      }
      a.ManifestName = manifest->Title;
      // Only folders with a readable manifest are recorded; for the others MarkShadowedCopies
      // falls back to 0.
      if (nestedScan != nullptr) nestedScan->setTopLevelVersion(e.name, manifest->AddOnVersion);
    } else if (meta) {
      // With no readable manifest, the dependencies stored in the metadata stay and ManifestName
      // is left unset.
      a.Metadata = std::move(*meta);
      if (a.Metadata.InstallDate == 0) a.Metadata.InstallDate = folderTime;
      a.Status = std::string(a.Metadata.HasConflict ? domain::status::Conflict : domain::status::Installed);
    } else {
      continue;  // neither metadata nor manifest: not an addon
    }
    out.push_back(std::move(a));
  }
  if (nestedScan != nullptr) {
    std::vector<Addon> nested;
    for (const auto& f : nestedScan->folders()) {
      if (auto a = NestedAddonRecord(root, f, keepDependency)) nested.push_back(std::move(*a));
    }
    // Merging comes before marking, because the last tie-break between copies is their position in
    // the finished list.
    MergeNestedAddons(out, std::move(nested));
    MarkShadowedCopies(out, root, nestedScan->topLevelVersions());
  }
  return out;
}

// Writes only `addon.Metadata`; values the listing works out, such as Status or Parent, are not
// stored. An exception from the encoder is turned into an error result before the file is touched.
Result<void> LocalStore::UpdateAddonMetadata(const Addon& addon) {
  std::string bytes;
  try {
    bytes = json::encode(addon.Metadata, 2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to encode addon metadata: ") + e.what());
  }
  return fs::writeFileAtomic(stdfs::path(addon.InstalledPath) / kMetadataFileName, bytes);
}

// Works from the listing, so a folder with neither metadata nor manifest is not found, even by its
// exact name.
Result<void> LocalStore::Remove(const std::string& idOrFolder) {
  auto installed = ListInstalled();
  if (!installed) return fail(installed.error());
  // An archive with several top-level folders gives each the same ID: removal
  // by ID takes every folder carrying it, so none is left behind. A folder
  // name names one folder and is used only when no addon carries the text as
  // its ID.
  std::vector<std::string> doomed;
  for (const auto& a : *installed) {
    // The test for an empty ID is essential: unmanaged addons have none, and an empty argument
    // would otherwise match and delete them all.
    if (!a.Metadata.ID.empty() && a.Metadata.ID == idOrFolder) doomed.push_back(a.InstalledPath);
  }
  if (doomed.empty()) {
    for (const auto& a : *installed) {
      // The comparison is exact, including letter case.
      if (stdfs::path(a.InstalledPath).filename().string() == idOrFolder) {
        doomed.push_back(a.InstalledPath);
        break;
      }
    }
  }
  if (doomed.empty()) {
    return fail(errorf(ErrorKind::NotFound, "addon not found with id or folder name: {}", text::quoted(idOrFolder)));
  }
  // A folder that cannot be removed does not keep the others: the first such
  // error is reported once all were tried.
  std::optional<Error> first;
  for (const auto& path : doomed) {
    std::error_code ec;
    // `remove_all` reports no error for a path that does not exist, so a folder that vanished
    // after the listing counts as removed.
    stdfs::remove_all(path, ec);
    if (ec && !first) first = systemError("remove " + path, ec);
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace velkor::store
