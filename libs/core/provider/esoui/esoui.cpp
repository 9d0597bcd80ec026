#include "provider/esoui/esoui.h"

#include <unordered_map>

#include "logger/logger.h"
#include "base/unicode.h"
#include "provider/esoui/version.h"

namespace velkor::esoui {

namespace {

std::string_view trimSpace(std::string_view t) { return unicode::trimSpace(t); }

}  // namespace

domain::AddonMetadata APIAddon::ToAddonMetadata() const {
  logger::Debugf("Converting API addon {} to domain metadata", UIID);
  domain::AddonMetadata m;
  m.ID = UIID;
  m.Name = domain::CleanString(UIName);
  m.Author = domain::CleanString(UIAuthorName);
  m.Version = UIVersion;
  m.Description = domain::CleanString(UIDescription);
  m.Category = UICategory;
  m.DownloadURL = UIDownload;

  std::string page = UIFileInfoURL;
  if (page.empty()) page = BaseURL() + "/downloads/info" + UIID + ".html";
  if (!page.ends_with(".html") && !page.ends_with(".htm")) page += ".html";
  m.URL = page;
  m.ChangeLogURL = page.ends_with(".html") ? page + "#changelog" : page + "l#changelog";

  m.Dependencies = std::vector<std::string>{};
  m.ChangeLog = UIChangeLog == "None" ? std::string() : UIChangeLog;
  m.LastUpdated = UIDate;
  m.ProviderName = "esoui";
  return m;
}

void mapCategory(domain::AddonMetadata& meta, const std::map<std::string, std::string>* catMap) {
  if (catMap == nullptr) return;
  // An ID that the map lacks stays in place, so the field may hold either a title or a raw ID
  // afterwards.
  if (auto it = catMap->find(meta.Category); it != catMap->end()) meta.Category = it->second;
  for (auto& c : meta.Conflicts) mapCategory(c, catMap);
}

std::unique_ptr<ESOUIProvider> NewESOUIProvider(std::shared_ptr<Client> client) {
  return std::make_unique<ESOUIProvider>(std::move(client));
}

// The error is dropped on purpose of the return type: callers get an empty optional and carry on
// with raw category IDs.
std::optional<std::map<std::string, std::string>> ESOUIProvider::categoryMap() {
  auto m = client_->GetCategoryMap();
  if (!m) return std::nullopt;
  return std::move(*m);
}

domain::AddonMetadata ESOUIProvider::convert(const APIAddon& a,
                                             const std::optional<std::map<std::string, std::string>>& cats) {
  auto meta = a.ToAddonMetadata();
  // The pointer refers to the caller's map, so converting a long list does not copy the map for
  // each record.
  mapCategory(meta, cats ? &*cats : nullptr);
  return meta;
}

std::vector<domain::ProviderInfo> ESOUIProvider::GetProviders() {
  return {domain::ProviderInfo{"esoui", "ESOUI", false}};
}

void ESOUIProvider::ClearCache() { client_->ClearCache(); }

Result<std::vector<domain::AddonMetadata>> ESOUIProvider::Search(const std::string& query, domain::ProviderInfo) {
  auto cats = categoryMap();
  auto hits = client_->Search(query);
  if (!hits) return fail(hits.error());
  std::vector<domain::AddonMetadata> out;
  out.reserve(hits->size());
  for (const auto& a : *hits) out.push_back(convert(a, cats));
  return out;
}

Result<std::vector<domain::AddonMetadata>> ESOUIProvider::GetCatalog(domain::ProviderInfo) {
  auto cats = categoryMap();
  auto list = client_->GetFileList();
  if (!list) return fail(list.error());
  std::vector<domain::AddonMetadata> out;
  out.reserve((*list)->size());
  for (const auto& a : **list) out.push_back(convert(a, cats));
  return out;
}

// Here the category list is the result itself, so a failure to load it is returned, unlike in
// categoryMap.
Result<std::vector<domain::Category>> ESOUIProvider::GetCategories(domain::ProviderInfo) {
  auto list = client_->GetCategoryList();
  if (!list) return fail(list.error());
  std::vector<domain::Category> out;
  out.reserve((*list)->size());
  for (const auto& c : **list) out.push_back(domain::Category{c.ID, std::string(trimSpace(c.Title))});
  return out;
}

Result<domain::AddonMetadata> ESOUIProvider::GetAddon(const std::string& id) {
  // The details first: when the site does not answer them, the lookup ends
  // there instead of waiting on the category list as well.
  auto details = client_->GetDetails(id);
  if (!details) return fail(details.error());
  auto meta = convert(*details, categoryMap());
  auto shots = client_->GetScreenshots(id);
  if (!shots) {
    logger::Warnf("Failed to fetch screenshots for addon {}: {}", id, shots.error());
  } else {
    meta.Screenshots = std::move(*shots);
  }
  return meta;
}

Result<std::string> ESOUIProvider::Download(const std::string& id) { return client_->Download(id); }
Result<fs::OwnedTempFile> ESOUIProvider::DownloadArchive(const std::string& id, const Context* ctx) {
  return client_->DownloadArchive(id, ctx);
}

Result<std::string> ESOUIProvider::GetChangeLog(const std::string& id) {
  auto details = client_->GetDetails(id);
  if (!details) return fail(details.error());
  if (details->UIChangeLog == "None") return std::string();
  return details->UIChangeLog;
}

Result<std::vector<domain::AddonMetadata>> ESOUIProvider::GetUpdates(const std::vector<domain::Addon>& installed,
                                                                      const provider::ProgressFunc& onProgress) {
  auto list = client_->GetFileList();
  if (!list) return fail(list.error());
  auto cats = categoryMap();
  // Keys and pointers refer to the records of the file list without copying them, so `list` has to
  // stay alive and unchanged while the index is used.
  std::unordered_map<std::string_view, const APIAddon*> byID;
  byID.reserve((*list)->size());
  for (const auto& a : **list) byID[a.UIID] = &a;  // a later duplicate wins

  std::vector<domain::AddonMetadata> out;
  const int total = static_cast<int>(installed.size());
  for (int i = 0; i < total; ++i) {
    const auto& addon = installed[static_cast<size_t>(i)];
    // Reported before the checks below, so skipped addons count too: three installed addons give
    // 1, 2 and 3 of 3.
    if (onProgress) onProgress(i + 1, total, addon.Metadata.Name);
    if (addon.Metadata.ID.empty()) continue;
    auto it = byID.find(cleanESOUIID(addon.Metadata.ID));
    if (it == byID.end()) continue;
    if (IsNewerVersion(it->second->UIVersion, addon.Metadata.Version)) out.push_back(convert(*it->second, cats));
  }
  return out;
}

// An empty optional covers an addon without an ID, one that the file list lacks and one with no
// newer version. An error means that the file list could not be loaded.
Result<std::optional<domain::AddonMetadata>> ESOUIProvider::CheckUpdate(domain::Addon local) {
  if (local.Metadata.ID.empty()) return std::optional<domain::AddonMetadata>();
  auto list = client_->GetFileList();
  if (!list) return fail(list.error());
  auto cats = categoryMap();
  std::string id = cleanESOUIID(local.Metadata.ID);
  for (const auto& a : **list) {
    if (a.UIID != id) continue;
    if (IsNewerVersion(a.UIVersion, local.Metadata.Version)) return std::optional(convert(a, cats));
    break;
  }
  return std::optional<domain::AddonMetadata>();
}

}  // namespace velkor::esoui
