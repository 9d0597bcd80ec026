#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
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
  if (search.empty() || result.empty()) return 0;
  size_t matches = 0;
  for (int t : search) {
    if (t >= 0 && std::find(result.begin(), result.end(), t) != result.end()) ++matches;
  }
  double recall = static_cast<double>(matches) / static_cast<double>(result.size());
  double precision = static_cast<double>(matches) / static_cast<double>(search.size());
  if (recall + precision == 0) return 0;
  return 2 * recall * precision / (recall + precision);
}

struct Catalogue {
  esoui::FileList list;
  TokenIndex index;
  std::vector<TokenIndex::Tokens> titles;
  std::vector<TokenIndex::Tokens> authors;
  std::vector<std::string> foldedTitles;

  explicit Catalogue(esoui::FileList l, bool withAuthors, bool withFolded) : list(std::move(l)) {
    titles.reserve(list->size());
    for (const auto& e : *list) titles.push_back(index.internAll(normalizeTokens(e.UIName)));
    if (withAuthors) {
      for (const auto& e : *list) authors.push_back(index.internAll(normalizeTokens(unicode::toLower(e.UIAuthorName))));
    }
    if (withFolded) {
      for (const auto& e : *list) foldedTitles.push_back(unicode::foldCase(e.UIName));
    }
  }
};

// The folder's queries and their tokens, per the matching rules.
struct FolderQueries {
  std::vector<std::string> queries;  // as cleanAndGenerateQueries gave them, plus folder names
  std::vector<std::string> generated;
  TokenIndex::Tokens title, second, folder, split;
  bool hasSecond = false, hasFolder = false, hasSplit = false;

  FolderQueries(const TokenIndex& idx, const std::string& titleText, const std::string& version,
                const std::string& folderName) {
    generated = cleanAndGenerateQueries(titleText, version);
    queries = generated;
    std::string splitForm;
    bool splitComputed = false;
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
  void offer(const std::string& uiid, size_t entry, double r) {
    auto [it, inserted] = byID_.try_emplace(uiid, items_.size());
    if (inserted) {
      items_.push_back({entry, r});
    } else if (items_[it->second].ratio < r) {
      items_[it->second] = {entry, r};
    }
  }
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

int workers(int concurrency) { return concurrency <= 0 ? 3 : concurrency; }

// Runs `work(i)` for i in [0, n) on `threads` workers; each worker stops at
// once when the context ends.
template <class Work>
void runPool(int threads, size_t n, const Context& ctx, Work work) {
  std::atomic<size_t> next{0};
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
  const Catalogue cat(*files, true, false);

  std::mutex mu;
  int analysed = 0;
  const int total = static_cast<int>(unmanaged.size());
  std::vector<UnmanagedMatchTask> tasks;
  runPool(workers(concurrency), unmanaged.size(), ctx, [&](size_t i) {
    const Addon& a = unmanaged[i];
    std::string folder = folderNameOf(a);
    std::string title = folderTitle(a, folder);
    if (title.empty()) return;
    std::string version = a.Metadata.Version, author = a.Metadata.Author, description = a.Metadata.Description;
    if (!addonPath.empty()) {
      auto dir = (stdfs::path(addonPath) / folder).string();
      auto path = store::FindManifestPath(dir, folder);
      if (!path.empty()) {
        if (auto m = store::ParseManifest(path)) {
          if (!m->Title.empty()) title = m->Title;
          if (!m->Version.empty()) version = m->Version;
          if (!m->Author.empty()) author = m->Author;
          if (!m->Description.empty()) description = m->Description;
        }
      }
    }
    {
      std::lock_guard lock(mu);
      ++analysed;
      if (progress) progress(fmt::format("[{}/{}] Analyzing matches for {}...", analysed, total, title));
    }
    FolderQueries q(cat.index, title, version, folder);
    TokenIndex::Tokens authorTokens;
    if (!author.empty()) authorTokens = cat.index.lookup(unicode::toLower(author));
    Candidates found;
    const auto& entries = *cat.list;
    for (size_t e = 0; e < entries.size(); ++e) {
      if (ctx.done()) return;
      double r = q.score(cat.titles[e]);
      if (!author.empty() && !entries[e].UIAuthorName.empty() && ratio(authorTokens, cat.authors[e]) > 0.8) {
        r = std::min(r + 0.15, 1.0);
      }
      if (r > 0.5) found.offer(entries[e].UIID, e, r);
    }
    UnmanagedMatchTask task{folder, title, author, version, description, std::nullopt, false};
    auto best = found.best(10);
    if (!best.empty()) {
      task.Matches.emplace();
      for (const auto& c : best) task.Matches->push_back({entries[c.entry], c.ratio});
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
  const Catalogue cat(*files, false, true);

  std::mutex mu;
  int analysed = 0, linked = 0;
  const int total = static_cast<int>(unmanaged.size());
  auto report = [&](const std::string& text) {
    if (progress) progress(text);
  };
  runPool(workers(concurrency), unmanaged.size(), ctx, [&](size_t i) {
    const Addon& a = unmanaged[i];
    std::string folder = folderNameOf(a);
    std::string title = folderTitle(a, folder);
    if (title.empty()) return;
    {
      std::lock_guard lock(mu);
      ++analysed;
      report(fmt::format("[{}/{}] Searching for {}...", analysed, total, title));
    }
    FolderQueries q(cat.index, title, a.Metadata.Version, folder);
    logger::Debugf("Auto-link evaluating {} (queries: [{}])", title, fmt::join(q.generated, " "));
    std::vector<std::string> folded;
    for (const auto& s : q.queries) folded.push_back(unicode::foldCase(s));

    const auto& entries = *cat.list;
    std::optional<size_t> exact;
    Candidates found;
    for (size_t e = 0; e < entries.size(); ++e) {
      if (ctx.done()) return;
      if (std::find(folded.begin(), folded.end(), cat.foldedTitles[e]) != folded.end()) {
        exact = e;
        break;
      }
      double r = q.score(cat.titles[e]);
      if (r > 0.5) found.offer(entries[e].UIID, e, r);
    }
    if (exact) {
      auto r = LinkUnmanagedAddon(folder, entries[*exact].UIID);
      std::lock_guard lock(mu);
      if (!r) {
        report(fmt::format("Failed to link {}: {}", title, r.error().message()));
      } else {
        ++linked;
        report(fmt::format("Successfully linked {}", title));
      }
    } else if (!found.empty()) {
      std::vector<APIAddon> matches;
      for (const auto& c : found.best(5)) matches.push_back(entries[c.entry]);
      auto r = LinkUnmanagedWithConflict(folder, title, matches);
      std::lock_guard lock(mu);
      if (!r) {
        report(fmt::format("Failed to link conflict for {}: {}", title, r.error().message()));
      } else {
        report(fmt::format("Identified conflicts for {}", title));
      }
    } else {
      std::lock_guard lock(mu);
      report(fmt::format("No match found for {}", title));
    }
  });
  if (ctx.done()) {
    rec->Complete(Error("cancelled", ErrorKind::Cancelled));
    return {linked, Error("cancelled", ErrorKind::Cancelled)};
  }
  rec->Complete();
  return {linked, std::nullopt};
}

Result<stdfs::path> AddonFolder(const std::string& addonPath, const std::string& folderName) {
  bool plain = !folderName.empty() && folderName != "." && folderName != ".." &&
               folderName.find('/') == std::string::npos && folderName.find('\\') == std::string::npos &&
               folderName.find('\0') == std::string::npos;
  std::error_code ec;
  stdfs::path p = stdfs::path(addonPath) / folderName;
  if (!plain || addonPath.empty() || !stdfs::is_directory(stdfs::symlink_status(p, ec))) {
    return fail("addon folder not found: " + folderName, ErrorKind::NotFound);
  }
  return p;
}

namespace {

Result<void> writeMetadataFile(const stdfs::path& folder, const domain::AddonMetadata& meta) {
  return fs::writeFileAtomic(folder / "velkor.json", json::dump(json::Json(meta), 2));
}

}  // namespace

void emitFolderState(AddonManager& m, const std::string& folderName) {
  // Listing the whole AddOns folder only to build the event is skipped when nobody listens.
  if (!m.hasEventCallback()) return;
  auto list = m.storer()->ListInstalled();
  if (!list) return;
  for (const auto& a : *list) {
    const std::string& p = a.InstalledPath;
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
