// Addons inside addon folders: finding them in the listing's walk, their
// records, their place in the list and which copy of a name the game loads.
#include "store/nested.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/unicode.h"
#include "platform/dirwalk.h"
#include "store/manifest.h"

namespace velkor::store {

namespace stdfs = std::filesystem;
using domain::Addon;

namespace {

// Only A to Z change, so the bytes of a multi-byte UTF-8 character pass through as they are.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `file` is `folder` followed by `ext` (`ext` in lower case), without regard
// to the letter case of ASCII letters, as the game's file system sees names.
bool isNamed(std::string_view file, std::string_view folder, std::string_view ext) {
  // The length test comes first because it keeps both loops' indexes into `file` in range.
  // "Foo.txt" against "Foo" and ".txt" gives 7 = 3 + 4 and goes on, while "Foo_old.txt" stops
  // here.
  if (file.size() != folder.size() + ext.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (asciiLower(file[i]) != asciiLower(folder[i])) return false;
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    if (asciiLower(file[folder.size() + i]) != ext[i]) return false;
  }
  return true;
}

std::string lowerName(std::string_view s) {
  // The cast matters where `char` is signed: a byte of 0x80 or more would otherwise be negative
  // and pass as ASCII.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode::toLower(s);
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string folderOf(const Addon& a) {
  const std::string& p = a.InstalledPath;
  // Accepts either separator. A path without one is returned whole, since it is already just a
  // name.
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// Folder levels of a record below AddOns: 1 for a top-level folder.
size_t depthOf(const Addon& a, const stdfs::path& root) {
  if (a.Parent.empty()) return 1;
  // Counts the path elements below `root`: "HarvestMap/Modules/HarvestMapAD" has three, so its
  // depth is 3.
  stdfs::path rel = stdfs::path(a.InstalledPath).lexically_relative(root);
  return static_cast<size_t>(std::distance(rel.begin(), rel.end()));
}

}  // namespace

void NestedScan::seeFile(const std::string& parent, const std::string& relative, std::string_view file) {
  std::string_view folder = relative;
  // Only the last element names the manifest: "Modules/HarvestMapAD" leaves "HarvestMapAD".
  // Without a slash, `relative` is itself the folder name.
  if (size_t slash = folder.rfind('/'); slash != std::string_view::npos) folder.remove_prefix(slash + 1);
  const bool txt = isNamed(file, folder, ".txt");
  if (!txt && !isNamed(file, folder, ".addon")) return;
  // "<folder>.txt" wins over "<folder>.addon", whichever the walk meets first.
  auto [it, added] = byPath_.try_emplace(parent + "/" + relative, NestedFolder{parent, relative, std::string(file)});
  // `try_emplace` leaves an existing entry alone, so a ".addon" met second changes nothing, while
  // a ".txt" met second replaces the stored name.
  if (!added && txt) it->second.manifest = std::string(file);
}

void NestedScan::setTopLevelVersion(const std::string& folder, std::string_view addOnVersion) {
  topLevelVersions_[folder] = ParseAddOnVersion(addOnVersion);
}

std::vector<NestedFolder> NestedScan::folders() const {
  std::vector<NestedFolder> out;
  out.reserve(byPath_.size());
  for (const auto& [key, f] : byPath_) out.push_back(f);
  // The map's key order is not enough: '-' sorts before '/', so the key "A-B/x" comes before
  // "A/x". Comparing parents first puts "A" before "A-B", the order MergeNestedAddons needs.
  std::sort(out.begin(), out.end(), [](const NestedFolder& a, const NestedFolder& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.relative < b.relative;
  });
  return out;
}

int64_t ParseAddOnVersion(std::string_view raw) {
  if (raw.empty()) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // `from_chars` stops at the first character it can't use, so "1.2" parses as 1 but ends early
  // and is refused by the `end` test. A number too big for int64_t sets `ec` and also gives 0.
  if (ec != std::errc() || end != raw.data() + raw.size() || v < 0) return 0;
  return v;
}

std::optional<Addon> NestedAddonRecord(const stdfs::path& root, const NestedFolder& folder,
                                       const std::function<bool(const std::string&)>& keepDependency) {
  // `relative` uses "/" on every platform; it is converted here because the path is stored as text
  // in InstalledPath.
  const stdfs::path dir = root / folder.parent / stdfs::path(folder.relative).make_preferred();
  auto manifest = ParseManifest((dir / folder.manifest).string());
  if (!manifest) return std::nullopt;  // like a top-level folder without a readable manifest
  const std::string name = dir.filename().string();
  Addon a;
  a.Metadata.Name = manifest->Title.empty() ? name : manifest->Title;
  a.Metadata.Author = manifest->Author;
  a.Metadata.Version = manifest->Version;
  a.Metadata.Description = manifest->Description;
  if (auto declared = ParseDependsOnField(manifest->DependsOn)) {
    std::vector<std::string> kept;
    for (auto& d : *declared) {
      if (keepDependency(d)) kept.push_back(std::move(d));
    }
    // With no dependency kept, the field stays unset instead of holding an empty list.
    if (!kept.empty()) a.Metadata.Dependencies = std::move(kept);
  }
  a.Metadata.InstallDate = platform::modificationTimeMillis(dir);
  a.Status = std::string(domain::status::Nested);
  a.InstalledPath = dir.string();
  a.ManifestName = manifest->Title;
  a.Parent = folder.parent;
  a.AddOnVersion = ParseAddOnVersion(manifest->AddOnVersion);
  return a;
}

// Merges two ordered lists in one pass, so `nested` must come in the order of
// NestedScan::folders(). With A and C listed and B/x and C/y nested, the result is A, B/x, C, C/y.
void MergeNestedAddons(std::vector<Addon>& listed, std::vector<Addon> nested) {
  if (nested.empty()) return;
  std::vector<Addon> out;
  out.reserve(listed.size() + nested.size());
  size_t n = 0;
  for (auto& top : listed) {
    // The name is taken as a copy before `top` is moved out, because the loop after the move still
    // compares against it.
    const std::string folder = folderOf(top);
    // Nested addons of folders that are no addon themselves keep their name order too.
    while (n < nested.size() && nested[n].Parent < folder) out.push_back(std::move(nested[n++]));
    out.push_back(std::move(top));
    while (n < nested.size() && nested[n].Parent == folder) out.push_back(std::move(nested[n++]));
  }
  while (n < nested.size()) out.push_back(std::move(nested[n++]));
  listed = std::move(out);
}

void MarkShadowedCopies(std::vector<Addon>& listed, const stdfs::path& root,
                        const std::map<std::string, int64_t>& topLevelVersions) {
  std::unordered_map<std::string, std::vector<size_t>> copies;
  // Indexes are added in rising order, so the front of each group is its first copy in listing
  // order, which the tie-break below relies on.
  for (size_t i = 0; i < listed.size(); ++i) copies[lowerName(folderOf(listed[i]))].push_back(i);
  for (auto& [name, idx] : copies) {
    if (idx.size() < 2) continue;
    for (size_t i : idx) {
      Addon& a = listed[i];
      // Nested records already carry the version from their own manifest. Top-level ones get
      // theirs here, and 0 when the map has none for the folder.
      if (!a.Parent.empty()) continue;
      auto it = topLevelVersions.find(folderOf(a));
      a.AddOnVersion = it == topLevelVersions.end() ? 0 : it->second;
    }
    size_t best = idx.front();
    for (size_t i : idx) {
      const Addon& a = listed[i];
      const Addon& b = listed[best];
      // Depth counts only between equal versions. A nested copy with version 5 beats a top-level
      // one with version 3; if both have 5, the top-level copy wins with depth 1.
      if (a.AddOnVersion != b.AddOnVersion) {
        if (a.AddOnVersion > b.AddOnVersion) best = i;
        continue;
      }
      size_t da = depthOf(a, root), db = depthOf(b, root);
      if (da < db) best = i;  // equal depth: the first in listing order stays
    }
    // Marking waits until `best` is final, so that each loser points at the winner and not at a
    // copy that was itself beaten later.
    for (size_t i : idx) {
      if (i == best) continue;
      listed[i].Shadowed = true;
      listed[i].ShadowedBy = listed[best].InstalledPath;
    }
  }
}

}  // namespace velkor::store
