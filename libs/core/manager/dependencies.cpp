/*
 * Works out what an addon needs beyond its own archive, how installed addons depend on each other,
 * who names a given library and which catalogue entry fits a dependency's name.
 * GetAddonDependencies trusts the provider's data where it lists dependencies and otherwise reads
 * the manifests inside the archive; the graph and the dependents come from the installed addons,
 * the search from the site's file list. Name matching differs by method, from normalised equality
 * to substring and fuzzy ratio, so a name accepted by one may be refused by another.
 */
#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/unicode.h"
#include "logger/logger.h"
#include "manager/fuzzy.h"
#include "manager/manager.h"
#include "provider/esoui/client.h"
#include "store/manifest.h"

namespace velkor::manager {

using domain::Addon;
using domain::NormalizeDependencyName;

namespace {

std::string lower(std::string_view s) { return unicode::toLower(s); }

// The extension alone decides, so "readme.txt" passes as well; files that yield no DependsOn value
// drop out when they are parsed.
bool isManifestName(const std::string& name) {
  std::string l = lower(name);
  return l.ends_with(".txt") || l.ends_with(".addon");
}

// An open zip archive (a downloaded file).
struct ZipReader {
  // Owned, and null until openFile succeeds. The struct must not be copied, as both copies would
  // discard the same handle.
  zip_t* za = nullptr;
  ~ZipReader() {
    if (za != nullptr) zip_discard(za);
  }
  Result<void> openFile(const std::filesystem::path& file) {
    int zerr = 0;
    // No strict consistency checks, as for the store's installation.
    za = zip_open(file.string().c_str(), ZIP_RDONLY, &zerr);
    if (za != nullptr) return {};
    // A failed open leaves only a code, so a temporary error object supplies the text. The text is
    // copied before zip_error_fini releases it.
    zip_error_t err;
    zip_error_init_with_code(&err, zerr);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(msg, ErrorKind::Parse);
  }
};

}  // namespace

Result<std::optional<std::vector<std::string>>> AddonManager::GetAddonDependencies(const std::string& id) {
  if (!provider_) return fail("no addon provider configured");
  std::string version;
  bool known = false;
  // A failed lookup is not an error here: the archive is still read, but `known` stays false and
  // the file is not kept for an install.
  if (auto meta = provider_->GetAddon(id)) {
    bool hasDeps = meta->Dependencies && !meta->Dependencies->empty();
    // If only StructuredDeps is filled, the returned list is empty or absent, and nothing is
    // downloaded.
    if (hasDeps || !meta->StructuredDeps.empty()) return meta->Dependencies;
    version = meta->Version;
    known = true;
  }
  auto archive = provider_->DownloadArchive(id);
  if (!archive) return failWrap("failed to download addon archive: ", archive.error());
  // The install that usually follows takes this file instead of downloading
  // the archive again (only for a version the catalogue named).
  struct KeepOnExit {
    AddonManager& m;
    const std::string& id;
    const std::string& version;
    bool keep;
    fs::OwnedTempFile& file;
    ~KeepOnExit() {
      if (keep) m.keepArchive(id, version, std::move(file));
    }
  } keepOnExit{*this, id, version, false, *archive};  // kept only once it proved to be a readable archive
  // Declared after keepOnExit so that it is destroyed first: the archive is closed before its file
  // is moved away.
  ZipReader zip;
  if (auto r = zip.openFile(archive->path()); !r) return failWrap("failed to read zip archive: ", r.error());

  zip_int64_t n = zip_get_num_entries(zip.za, 0);
  std::vector<std::pair<zip_uint64_t, std::string>> manifests;  // entry index, normalised name
  std::set<std::string> provided;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* raw = zip_get_name(zip.za, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string name(raw);
    // Backslashes become slashes so that the folder split below works for archives written with
    // either.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.ends_with("/") || !isManifestName(name)) continue;
    manifests.emplace_back(static_cast<zip_uint64_t>(i), name);
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "" : name.substr(0, slash);
    while (dir.ends_with("/")) dir.pop_back();
    std::string taken;
    if (dir.empty() || dir == ".") {
      // At the top of the archive: the file's own name without its extension.
      std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      size_t dot = base.rfind('.');
      taken = dot == std::string::npos ? base : base.substr(0, dot);
    } else {
      // The innermost folder names the addon: "Pack/Libs/LibB/LibB.txt" provides "LibB".
      size_t s2 = dir.rfind('/');
      taken = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
      if (taken.empty() || taken == ".") continue;
    }
    provided.insert(lower(taken));
    // Both spellings share one set, and the check below tries both.
    provided.insert(NormalizeDependencyName(taken));
  }

  std::optional<std::vector<std::string>> missing;
  std::set<std::string> seen;
  // A second pass, because `provided` must be complete first: an addon early in the archive may
  // need a library bundled further on.
  for (const auto& [index, name] : manifests) {
    zip_file_t* zf = zip_fopen_index(zip.za, index, 0);
    if (zf == nullptr) continue;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> guard(zf, zip_fclose);
    auto info = store::ParseManifestFromReader([zf](char* buf, size_t cap) -> Result<size_t> {
      zip_int64_t got = zip_fread(zf, buf, cap);
      if (got < 0) return fail("failed to read archive entry", ErrorKind::Io);
      return static_cast<size_t>(got);
    });
    // A manifest that cannot be read or names no dependencies is passed over without failing the
    // whole call.
    if (!info || info->DependsOn.empty()) continue;
    auto deps = store::ParseDependsOnField(info->DependsOn);
    if (!deps) continue;
    for (const auto& d : *deps) {
      std::string key = lower(d);
      if (provided.count(key) || provided.count(NormalizeDependencyName(d))) continue;
      // Repeats are found by the lower-case name; the spelling met first is the one returned.
      if (!seen.insert(key).second) continue;
      // Created on the first hit, so "nothing missing" is an absent list, not an empty one.
      if (!missing) missing.emplace();
      missing->push_back(d);
    }
  }
  keepOnExit.keep = known;
  return missing;
}

Result<domain::DependencyGraph> AddonManager::GetDependencyGraph() {
  logger::Info("Rebuilding dependency graph");
  auto list = storer_->ListInstalled();
  if (!list) return std::unexpected(list.error());
  domain::DependencyGraph g;
  std::map<std::string, std::string> byNormalized;
  for (const auto& a : *list) {
    std::string key = folderNameOf(a);
    domain::DependencyNode node;
    node.Addon = a;
    // Set for each node up front, since the linking loop and the orphan test dereference it
    // unchecked.
    node.DependentDirs.emplace();
    node.DependencyDirs = a.Metadata.Dependencies;
    g.Nodes[key] = std::move(node);
    byNormalized[NormalizeDependencyName(key)] = key;
  }
  // An exact folder name wins over a normalised one. An unknown name comes back unchanged, so
  // callers must still look it up.
  auto resolve = [&](const std::string& d) {
    if (g.Nodes.count(d)) return d;
    if (auto it = byNormalized.find(NormalizeDependencyName(d)); it != byNormalized.end()) return it->second;
    return d;
  };
  // Runs once all nodes exist, so that links work in both directions of the order. It changes
  // nodes but inserts none, which keeps the iteration valid; dependencies that are not installed
  // are skipped.
  for (const auto& [key, node] : g.Nodes) {
    if (!node.DependencyDirs) continue;
    for (const auto& d : *node.DependencyDirs) {
      auto t = g.Nodes.find(resolve(d));
      if (t != g.Nodes.end()) t->second.DependentDirs->push_back(key);
    }
  }
  auto isLibrary = [](const std::string& key, const domain::DependencyNode& node) {
    const std::string& cat = node.Addon.Metadata.Category;
    return key.starts_with("Lib") || key.starts_with("lib") || key.starts_with("LIB") || cat == "Library" ||
           cat == "library" || cat == "Libraries";
  };
  // A library that an installed addon names in "## OptionalDependsOn" is in
  // use too (the addon loads it when present), so it is never offered for
  // removal. Those lines are read from the manifests only when some library
  // has no other dependent.
  std::set<std::string> optionallyUsed;
  bool anyUnused = std::any_of(g.Nodes.begin(), g.Nodes.end(), [&](const auto& kv) {
    return isLibrary(kv.first, kv.second) && kv.second.DependentDirs->empty();
  });
  if (anyUnused) {
    for (const auto& [key, node] : g.Nodes) {
      if (node.Addon.InstalledPath.empty()) continue;
      auto path = store::FindManifestPath(node.Addon.InstalledPath, key);
      if (path.empty()) continue;
      auto info = store::ParseManifest(path);
      if (!info || info->OptionalDependsOn.empty()) continue;
      auto deps = store::ParseDependsOnField(info->OptionalDependsOn);
      if (!deps) continue;
      for (const auto& d : *deps) {
        std::string target = resolve(d);
        // An addon that names itself does not count as a user of itself.
        if (target != key) optionallyUsed.insert(target);
      }
    }
  }
  g.Orphans.emplace();
  for (const auto& [key, node] : g.Nodes) {
    // Only direct use counts: a library needed solely by another unused library has a dependent
    // and is not listed while that one is installed.
    if (isLibrary(key, node) && node.DependentDirs->empty() && !optionallyUsed.contains(key)) {
      g.Orphans->push_back(node.Addon);
    }
  }
  return g;
}

Result<std::optional<std::vector<Addon>>> AddonManager::GetDependents(const std::string& libraryName) {
  auto list = ListInstalled();
  if (!list) return std::unexpected(list.error());
  std::string lib = lower(libraryName);
  std::optional<std::vector<Addon>> out;
  for (const auto& a : *list) {
    if (!a.Metadata.Dependencies) continue;
    // Containment, not equality: "LibAddonMenu" also finds "LibAddonMenu-2.0", and an empty name
    // finds each addon with at least one dependency.
    bool uses = std::any_of(a.Metadata.Dependencies->begin(), a.Metadata.Dependencies->end(),
                            [&lib](const std::string& d) { return lower(d).find(lib) != std::string::npos; });
    if (!uses) continue;
    if (!out) out.emplace();
    out->push_back(a);
  }
  return out;
}

Result<DependencyResolution> AddonManager::SearchDependency(const std::string& name) {
  auto client = esoui::NewClient();
  auto queries = cleanAndGenerateQueries(name, "");
  auto list = client->GetFileList();
  if (!list) return std::unexpected(list.error());

  const std::string folded = unicode::foldCase(name);
  const auto nameTokens = normalizeTokens(name);
  std::optional<std::vector<std::string>> secondTokens;
  // The second query, when there is one, serves as another spelling to score entries against.
  if (queries.size() >= 2) secondTokens = normalizeTokens(queries[1]);

  DependencyResolution res;
  struct Candidate {
    // Points into `list`, which must outlive the candidates; the results are copied out at the
    // end.
    const esoui::APIAddon* addon;
    double score;  // ratio of the name alone, the sort key
  };
  std::vector<Candidate> candidates;
  double best = -1;
  for (const auto& entry : **list) {
    const std::string entryName = domain::CleanString(entry.UIName);
    // An exact name, case aside, ends the scan and replaces any fuzzy best. Results then holds
    // just the candidates passed before it.
    if (unicode::foldCase(entryName) == folded) {
      res.BestMatchID = entry.UIID;
      break;
    }
    auto entryTokens = normalizeTokens(entryName);
    double byName = fuzzyRatioTokens(nameTokens, entryTokens);
    double ratio = byName;
    if (secondTokens) ratio = std::max(ratio, fuzzyRatioTokens(*secondTokens, entryTokens));
    // The better of the two ratios admits an entry, but the sort uses the name's own. With 0.4 by
    // name and 0.8 by the second spelling, an entry can be the best match and still rank low in
    // the results.
    if (ratio > 0.5) candidates.push_back({&entry, byName});
    // A ratio of 0.6 is listed but never becomes the best match; on a tie the earlier entry stays.
    if (ratio >= 0.7 && ratio > best) {
      best = ratio;
      res.BestMatchID = entry.UIID;
    }
  }
  // Stable, so equal scores keep the order of the file list before the cut to ten.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (!candidates.empty()) {
    res.Results.emplace();
    for (size_t i = 0; i < candidates.size() && i < 10; ++i) res.Results->push_back(*candidates[i].addon);
  }
  return res;
}

}  // namespace velkor::manager
