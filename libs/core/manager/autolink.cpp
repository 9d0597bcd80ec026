#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/fs.h"
#include "base/json.h"
#include "base/unicode.h"
#include "logger/logger.h"
#include "manager/fuzzy.h"
#include "manager/id_parser.h"
#include "manager/manager.h"
#include "manager/recording.h"
#include "provider/esoui/client.h"
#include "store/manifest.h"

namespace velkor::manager {

namespace stdfs = std::filesystem;
using domain::Addon;
using esoui::APIAddon;

namespace {

// Catalogue texts tokenised once per run. Tokens are interned as integers so
// that scoring one folder against thousands of entries compares numbers.
class TokenIndex {
 public:
  using Tokens = std::vector<int>;

  // Ids are handed out in order of first sight: "foo" gets 0, "bar" gets 1, and "foo" again gives
  // 0.
  int intern(const std::string& t) {
    auto [it, inserted] = ids_.try_emplace(t, static_cast<int>(ids_.size()));
    return it->second;
  }
  Tokens internAll(const std::vector<std::string>& tokens) {
    Tokens out;
    out.reserve(tokens.size());
    for (const auto& t : tokens) out.push_back(intern(t));
    return out;
  }
  // Tokens of a query: unknown tokens can never match, so they share id -1.
  Tokens lookup(std::string_view text) const {
    // Nothing is added to the map here, which is what lets several workers look up tokens at the
    // same time. All interning must be finished before they start.
    Tokens out;
    for (const auto& t : normalizeTokens(text)) {
      auto it = ids_.find(t);
      out.push_back(it == ids_.end() ? -1 : it->second);
    }
    return out;
  }

 private:
  std::unordered_map<std::string, int> ids_;
};

// The same formula as fuzzyRatioTokens, over interned tokens.
double ratio(const TokenIndex::Tokens& search, const TokenIndex::Tokens& result) {
  // Harmonic mean of recall and precision. Two search tokens that both occur in a four-token title
  // give recall 0.5 and precision 1, so 2 * 0.5 * 1 / 1.5, about 0.67.
  if (search.empty() || result.empty()) return 0;
  size_t matches = 0;
  for (int t : search) {
    if (t >= 0 && std::find(result.begin(), result.end(), t) != result.end()) ++matches;
  }
  double recall = static_cast<double>(matches) / static_cast<double>(result.size());
  double precision = static_cast<double>(matches) / static_cast<double>(search.size());
  // Without a single match both parts are 0 and the formula below would divide by zero.
  if (recall + precision == 0) return 0;
  return 2 * recall * precision / (recall + precision);
}

// The catalogue prepared once per run: titles and authors with the game's
// text codes stripped, tokenised and case-folded, and the folders each entry
// installs, by case-folded name.
struct Catalogue {
  esoui::FileList list;
  TokenIndex index;
  std::vector<TokenIndex::Tokens> titles;
  std::vector<TokenIndex::Tokens> authors;
  std::vector<std::string> foldedTitles;
  std::unordered_map<std::string, std::vector<size_t>> byFolder;

  explicit Catalogue(esoui::FileList l) : list(std::move(l)) {
    const auto& entries = *list;
    titles.reserve(entries.size());
    authors.reserve(entries.size());
    foldedTitles.reserve(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      const std::string name = domain::CleanString(entries[e].UIName);
      titles.push_back(index.internAll(normalizeTokens(name)));
      authors.push_back(index.internAll(normalizeTokens(unicode::toLower(domain::CleanString(entries[e].UIAuthorName)))));
      foldedTitles.push_back(unicode::foldCase(name));
      for (const auto& dir : entries[e].UIDir) {
        auto& v = byFolder[unicode::foldCase(dir)];
        if (v.empty() || v.back() != e) v.push_back(e);
      }
    }
  }
};

// The folder's queries and their tokens, per the matching rules.
struct FolderQueries {
  std::vector<std::string> queries;  // as cleanAndGenerateQueries gave them, plus folder names
  std::vector<std::string> generated;
  TokenIndex::Tokens title, second, folder, split;
  bool hasSecond = false, hasFolder = false, hasSplit = false;

  // Prepares two things: query texts for exact title comparison and token lists for scoring. The
  // token ids come from idx, so scores make sense only against entries interned in that same
  // index.
  FolderQueries(const TokenIndex& idx, const std::string& titleText, const std::string& version,
                const std::string& folderName) {
    generated = cleanAndGenerateQueries(titleText, version);
    queries = generated;
    std::string splitForm;
    bool splitComputed = false;
    // A folder name containing a space is neither added to the queries nor split, but its tokens
    // still take part in scoring below.
    if (!folderName.empty() && folderName.find(' ') == std::string::npos) {
      queries.push_back(folderName);
      splitForm = splitCamelCase(folderName);
      splitComputed = true;
      if (splitForm != folderName) queries.push_back(splitForm);
    }
    title = idx.lookup(titleText);
    if (generated.size() >= 2) {
      hasSecond = true;
      second = idx.lookup(generated[1]);
    }
    if (!folderName.empty()) {
      hasFolder = true;
      folder = idx.lookup(folderName);
    }
    if (splitComputed) {
      hasSplit = true;
      split = idx.lookup(splitForm);
    }
  }

  // The best of up to four forms counts, so an additional form can raise a score but never lower
  // it.
  double score(const TokenIndex::Tokens& entry) const {
    double r = ratio(title, entry);
    if (hasSecond) r = std::max(r, ratio(second, entry));
    if (hasFolder) r = std::max(r, ratio(folder, entry));
    if (hasSplit) r = std::max(r, ratio(split, entry));
    return r;
  }
};

struct Candidate {
  size_t entry;  // index into the file list
  double ratio;
};

// Best candidate per UIID, in first-seen order.
class Candidates {
 public:
  // The map gives the position in items_. A repeated UIID replaces its candidate only with a
  // strictly higher ratio and keeps its original place, so on a tie the earlier entry stays.
  void offer(const std::string& uiid, size_t entry, double r) {
    auto [it, inserted] = byID_.try_emplace(uiid, items_.size());
    if (inserted) {
      items_.push_back({entry, r});
    } else if (items_[it->second].ratio < r) {
      items_[it->second] = {entry, r};
    }
  }
  // Sorting and trimming move items_ while byID_ keeps the old positions, so call this after the
  // last offer. The stable sort leaves equal ratios in first-seen order.
  std::vector<Candidate> best(size_t n) {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.ratio > b.ratio; });
    if (items_.size() > n) items_.resize(n);
    return items_;
  }
  bool empty() const { return items_.empty(); }

 private:
  std::unordered_map<std::string, size_t> byID_;
  std::vector<Candidate> items_;
};

std::string folderTitle(const Addon& a, const std::string& folder) {
  return a.Metadata.Name.empty() ? folder : a.Metadata.Name;
}

// What matching knows about an unmanaged folder: the stored record, with the
// manifest's title, version, author and description in its place where the
// manifest has them; codes of the game's text stripped.
struct FolderFacts {
  std::string folder, title, author, version, description;
};

FolderFacts folderFacts(const Addon& a, const std::string& addonPath) {
  FolderFacts f;
  f.folder = folderNameOf(a);
  f.title = folderTitle(a, f.folder);
  f.version = a.Metadata.Version;
  f.author = a.Metadata.Author;
  f.description = a.Metadata.Description;
  if (!addonPath.empty() && !f.folder.empty()) {
    auto dir = (stdfs::path(addonPath) / f.folder).string();
    auto path = store::FindManifestPath(dir, f.folder);
    if (!path.empty()) {
      if (auto m = store::ParseManifest(path)) {
        if (!m->Title.empty()) f.title = m->Title;
        if (!m->Version.empty()) f.version = m->Version;
        if (!m->Author.empty()) f.author = m->Author;
        if (!m->Description.empty()) f.description = m->Description;
      }
    }
  }
  f.title = domain::CleanString(f.title);
  f.author = domain::CleanString(f.author);
  return f;
}

// Scores of the ranking. A match is confident (linked by the batch run,
// offered as "confident" by the wizard) from kConfident on; only an entry
// that installs the folder or carries the folder's exact title gets there.
constexpr double kConfident = 0.9;
constexpr double kListedAndAuthor = 1.0;
constexpr double kExactTitleAndAuthor = 0.98;
constexpr double kListedAndExactTitle = 0.97;
constexpr double kExactTitle = 0.95;
constexpr double kListedOnly = 0.85;
// Fuzzy token overlap alone never counts as confident: "Lorebook" and
// "LoreBooks" share every token.
constexpr double kFuzzyCap = 0.89;

// The one ranking of catalogue entries for a folder, used by the wizard's
// analysis and by the batch auto-link alike. Per entry:
// - listed: the entry's folder list names the folder (letter case ignored);
// - exact title: its title equals one of the folder's queries (case folded);
// - author: the folder's author and the entry's agree (token ratio > 0.8);
// - fuzzy: the best token ratio of the queries, plus 0.15 for the author.
// Listed with the author scores 1.0, then exact title with the author 0.98,
// listed with the exact title 0.97, exact title 0.95, listed alone 0.85 (or
// its fuzzy score), fuzzy scores capped at 0.89. Entries above 0.5 are kept,
// the best per UIID, highest first; equal scores keep the file list's order.
// Empty when the context ends during the walk.
std::vector<Candidate> rankCandidates(const Catalogue& cat, const FolderFacts& f, const Context& ctx) {
  FolderQueries q(cat.index, f.title, f.version, f.folder);
  std::vector<std::string> folded;
  for (const auto& s : q.queries) folded.push_back(unicode::foldCase(s));
  TokenIndex::Tokens authorTokens;
  if (!f.author.empty()) authorTokens = cat.index.lookup(unicode::toLower(f.author));
  std::vector<char> listed(cat.list->size(), 0);
  if (auto it = cat.byFolder.find(unicode::foldCase(f.folder)); !f.folder.empty() && it != cat.byFolder.end()) {
    for (size_t e : it->second) listed[e] = 1;
  }
  const auto& entries = *cat.list;
  Candidates found;
  for (size_t e = 0; e < entries.size(); ++e) {
    if (ctx.done()) return {};
    const bool author = !f.author.empty() && !entries[e].UIAuthorName.empty() &&
                        ratio(authorTokens, cat.authors[e]) > 0.8;
    const bool exact = std::find(folded.begin(), folded.end(), cat.foldedTitles[e]) != folded.end();
    double fuzzy = q.score(cat.titles[e]);
    if (author) fuzzy += 0.15;
    fuzzy = std::min(fuzzy, kFuzzyCap);
    double r = fuzzy;
    if (listed[e] && author) r = kListedAndAuthor;
    else if (exact && author) r = kExactTitleAndAuthor;
    else if (listed[e] && exact) r = kListedAndExactTitle;
    else if (exact) r = kExactTitle;
    else if (listed[e]) r = std::max(kListedOnly, fuzzy);
    if (r > 0.5) found.offer(entries[e].UIID, e, r);
  }
  return found.best(std::numeric_limits<size_t>::max());
}

// Zero or a negative number means three workers.
int workers(int concurrency) { return concurrency <= 0 ? 3 : concurrency; }

// Runs `work(i)` for i in [0, n) on `threads` workers; each worker stops at
// once when the context ends.
template <class Work>
void runPool(int threads, size_t n, const Context& ctx, Work work) {
  // The shared counter hands each index to exactly one worker. When the context ends, indexes not
  // yet taken are never run.
  std::atomic<size_t> next{0};
  // Leaving the function destroys the pool, which joins the threads. Callers can therefore capture
  // locals by reference and read the results without a lock afterwards.
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        if (ctx.done()) return;
        size_t i = next.fetch_add(1);
        if (i >= n) return;
        work(i);
      }
    });
  }
}

std::vector<Addon> unmanagedOf(const std::vector<Addon>& list) {
  std::vector<Addon> out;
  for (const auto& a : list) {
    if (a.Status == domain::status::Unmanaged) out.push_back(a);
  }
  return out;
}

}  // namespace

Result<std::vector<UnmanagedMatchTask>> AddonManager::AnalyzeUnmanaged(const Context& ctx, int concurrency,
                                                                       int /*delayMs*/,
                                                                       const TextProgress& progress) {
  auto list = storer_->ListInstalled();
  if (!list) return std::unexpected(list.error());
  auto unmanaged = unmanagedOf(*list);
  if (unmanaged.empty()) return std::vector<UnmanagedMatchTask>{};
  auto client = esoui::NewClient();
  auto cfg = storer_->GetConfig();
  std::string addonPath = cfg ? cfg->AddonPath : "";
  auto files = client->GetFileList();
  if (!files) return std::unexpected(files.error());
  const Catalogue cat(*files);

  std::mutex mu;
  int analysed = 0;
  const int total = static_cast<int>(unmanaged.size());
  std::vector<UnmanagedMatchTask> tasks;
  runPool(workers(concurrency), unmanaged.size(), ctx, [&](size_t i) {
    const FolderFacts f = folderFacts(unmanaged[i], addonPath);
    if (f.title.empty()) return;
    {
      std::lock_guard lock(mu);
      ++analysed;
      if (progress) progress(fmt::format("[{}/{}] Analyzing matches for {}...", analysed, total, f.title));
    }
    auto ranked = rankCandidates(cat, f, ctx);
    if (ctx.done()) return;
    UnmanagedMatchTask task{f.folder, f.title, f.author, f.version, f.description, std::nullopt, false};
    if (!ranked.empty()) {
      task.Matches.emplace();
      for (size_t k = 0; k < ranked.size() && k < 10; ++k) {
        task.Matches->push_back({(*cat.list)[ranked[k].entry], ranked[k].ratio});
      }
    }
    std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
  });
  return tasks;
}

CountResult AddonManager::AutoLinkUnmanaged(const Context& ctx, int concurrency, int /*delayMs*/,
                                            const TextProgress& progress) {
  auto list = storer_->ListInstalled();
  if (!list) return {0, list.error()};
  auto unmanaged = unmanagedOf(*list);
  if (unmanaged.empty()) return {0, std::nullopt};
  auto client = esoui::NewClient();
  auto cfg = storer_->GetConfig();
  std::string addonPath = cfg ? cfg->AddonPath : "";
  auto files = client->GetFileList();
  if (!files) return {0, files.error()};
  // One history entry for the whole run: every unmanaged folder's metadata file.
  std::vector<std::string> folders;
  for (const auto& a : unmanaged) folders.push_back(folderNameOf(a));
  auto rec = history::Start(history_.get(), "auto-link", {}, {}, metadataTargets(folders));
  if (!rec) return {0, rec.error()};
  linkBatches_.fetch_add(1);
  struct BatchEnd {
    std::atomic<int>& n;
    ~BatchEnd() { n.fetch_sub(1); }
  } batchEnd{linkBatches_};
  const Catalogue cat(*files);

  std::mutex mu;
  int analysed = 0, linked = 0;
  const int total = static_cast<int>(unmanaged.size());
  auto report = [&](const std::string& text) {
    if (progress) progress(text);
  };
  runPool(workers(concurrency), unmanaged.size(), ctx, [&](size_t i) {
    const FolderFacts f = folderFacts(unmanaged[i], addonPath);
    if (f.title.empty()) return;
    {
      std::lock_guard lock(mu);
      ++analysed;
      report(fmt::format("[{}/{}] Searching for {}...", analysed, total, f.title));
    }
    logger::Debugf("Auto-link evaluating {} (queries: [{}])", f.title,
                   fmt::join(cleanAndGenerateQueries(f.title, f.version), " "));
    // The same ranking as the wizard's: the best candidate is linked when it
    // is confident, otherwise the best five are recorded as a conflict.
    auto ranked = rankCandidates(cat, f, ctx);
    if (ctx.done()) return;
    const auto& entries = *cat.list;
    if (!ranked.empty() && ranked.front().ratio >= kConfident) {
      auto r = LinkUnmanagedAddon(f.folder, entries[ranked.front().entry].UIID);
      std::lock_guard lock(mu);
      if (!r) {
        report(fmt::format("Failed to link {}: {}", f.title, r.error().message()));
      } else {
        ++linked;
        report(fmt::format("Successfully linked {}", f.title));
      }
    } else if (!ranked.empty()) {
      std::vector<APIAddon> matches;
      for (size_t k = 0; k < ranked.size() && k < 5; ++k) matches.push_back(entries[ranked[k].entry]);
      auto r = LinkUnmanagedWithConflict(f.folder, f.title, matches);
      std::lock_guard lock(mu);
      if (!r) {
        report(fmt::format("Failed to link conflict for {}: {}", f.title, r.error().message()));
      } else {
        report(fmt::format("Identified conflicts for {}", f.title));
      }
    } else {
      std::lock_guard lock(mu);
      report(fmt::format("No match found for {}", f.title));
    }
  });
  if (ctx.done()) {
    rec->Complete(Error("cancelled", ErrorKind::Cancelled));
    return {linked, Error("cancelled", ErrorKind::Cancelled)};
  }
  rec->Complete();
  return {linked, std::nullopt};
}

// Accepts just a single path component, because a separator or ".." would make the joined path
// lead to a different folder.
Result<stdfs::path> AddonFolder(const std::string& addonPath, const std::string& folderName) {
  bool plain = !folderName.empty() && folderName != "." && folderName != ".." &&
               folderName.find('/') == std::string::npos && folderName.find('\\') == std::string::npos &&
               folderName.find('\0') == std::string::npos;
  std::error_code ec;
  stdfs::path p = stdfs::path(addonPath) / folderName;
  // symlink_status does not follow links, so a symbolic link to a folder is refused as well. A bad
  // name, an empty addon path and a missing folder all give the same NotFound error.
  if (!plain || addonPath.empty() || !stdfs::is_directory(stdfs::symlink_status(p, ec))) {
    return fail("addon folder not found: " + folderName, ErrorKind::NotFound);
  }
  return p;
}

namespace {

// Both link methods write this same file, so a later link takes the place of an earlier conflict
// record.
Result<void> writeMetadataFile(const stdfs::path& folder, const domain::AddonMetadata& meta) {
  return fs::writeFileAtomic(folder / "velkor.json", json::dump(json::Json(meta), 2));
}

}  // namespace

void emitFolderState(AddonManager& m, const std::string& folderName) {
  // Listing the whole AddOns folder only to build the event is skipped when nobody listens.
  if (!m.hasEventCallback()) return;
  // The manager's listing, so the record carries the real enabled state.
  auto list = m.ListInstalled();
  if (!list) return;
  for (const auto& a : *list) {
    const std::string& p = a.InstalledPath;
    // Only a top-level folder is ever linked; an addon of that name inside
    // another addon's folder is not the one.
    if (a.Status == domain::status::Nested) continue;
    if (p.empty() || p.size() <= folderName.size()) continue;
    char sep = p[p.size() - folderName.size() - 1];
    if ((sep == '/' || sep == '\\') && p.ends_with(folderName)) {
      m.emit("addon-state-changed", json::Json(a));
      return;
    }
  }
}

// The entry of one link made outside an auto-link run.
Result<history::Recording> AddonManager::recordLink(const std::string& folderName, const std::vector<std::string>& args) {
  if (linkBatches_.load() > 0) return history::Recording();
  return history::Start(history_.get(), "link", args, {}, metadataTargets({folderName}));
}

Result<void> AddonManager::LinkUnmanagedAddon(const std::string& folderName, const std::string& id) {
  logger::Debugf("Linking unmanaged addon '{}' to ID: {}", folderName, id);
  std::string parsed = ParseAddonID(id);
  if (parsed.empty()) return fail("invalid addon URL or ID", ErrorKind::InvalidArgument);
  if (!provider_) return fail("no addon provider configured");
  auto meta = provider_->GetAddon(parsed);
  if (!meta) return failWrap("failed to fetch addon details: ", meta.error());
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  auto folder = AddonFolder(cfg->AddonPath, folderName);
  if (!folder) return std::unexpected(folder.error());
  auto manifest = store::FindManifestPath(folder->string(), folderName);
  if (!manifest.empty()) {
    if (auto m = store::ParseManifest(manifest); m && !m->Version.empty()) meta->Version = m->Version;
  }
  auto rec = recordLink(folderName, {folderName, id});
  if (!rec) return std::unexpected(rec.error());
  if (auto r = writeMetadataFile(*folder, *meta); !r) {
    rec->Complete(r.error());
    return r;
  }
  rec->Complete();
  emitFolderState(*this, folderName);
  return {};
}

Result<void> AddonManager::LinkUnmanagedWithConflict(const std::string& folderName, const std::string& title,
                                                     const std::vector<APIAddon>& matches) {
  logger::Debugf("Linking unmanaged folder '{}' with conflict (found {} matches)", folderName, matches.size());
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  auto folder = AddonFolder(cfg->AddonPath, folderName);
  if (!folder) return std::unexpected(folder.error());
  domain::AddonMetadata meta;
  meta.Name = title;
  // The folder's own facts stay shown while the conflict waits to be settled.
  auto manifest = store::FindManifestPath(folder->string(), folderName);
  if (!manifest.empty()) {
    if (auto m = store::ParseManifest(manifest)) {
      meta.Author = m->Author;
      meta.Version = m->Version;
      meta.Description = m->Description;
    }
  }
  meta.HasConflict = true;
  for (const auto& m : matches) meta.Conflicts.push_back(m.ToAddonMetadata());
  auto rec = recordLink(folderName, {folderName, title});
  if (!rec) return std::unexpected(rec.error());
  if (auto r = writeMetadataFile(*folder, meta); !r) {
    rec->Complete(r.error());
    return r;
  }
  rec->Complete();
  emitFolderState(*this, folderName);
  return {};
}

}  // namespace velkor::manager
