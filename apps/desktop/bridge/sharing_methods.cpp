// Share links: the links of one addon or of every shareable installed addon,
// reading a pasted link, and the preview of the addons a list link names.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "manager/id_parser.h"
#include "manager/manager.h"
#include "share/share.h"

namespace velkor::desktop {

namespace {

// Detail lookups of a preview that run at one time.
constexpr size_t kPreviewLookups = 5;

// {"web","uri","count" (left out when 0),"skipped_count" (left out when 0)}
Json shareLinks(const std::string& web, const std::string& uri, int count, int skipped) {
  Json j = Json::object();
  j["web"] = web;
  j["uri"] = uri;
  json::putOmitEmpty(j, "count", count);
  json::putOmitEmpty(j, "skipped_count", skipped);
  return j;
}

// One slot per requested ID: installed addons as listed, every other one
// looked up in the catalogues (at most kPreviewLookups at a time, each
// lookup writing only its own slot) and marked "available".
std::vector<domain::Addon> previewAddons(manager::AddonManager& m, const std::vector<std::string>& requested) {
  std::map<std::string, const domain::Addon*> index;
  std::vector<domain::Addon> installed;
  if (auto list = m.ListInstalled()) installed = std::move(*list);
  for (const auto& a : installed) {
    if (a.Metadata.ID.empty()) continue;
    index.emplace(a.Metadata.ID, &a);
    if (std::string parsed = manager::ParseAddonID(a.Metadata.ID); !parsed.empty()) index.emplace(parsed, &a);
  }

  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& raw : requested) {
    std::string id = manager::ParseAddonID(raw);
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(id);
  }

  std::vector<domain::Addon> slots(ids.size());
  std::vector<size_t> lookups;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (auto it = index.find(ids[i]); it != index.end()) {
      slots[i] = *it->second;
    } else {
      lookups.push_back(i);
    }
  }
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < std::min(kPreviewLookups, lookups.size()); ++w) {
      pool.emplace_back([&] {
        for (size_t k = next.fetch_add(1); k < lookups.size(); k = next.fetch_add(1)) {
          const size_t i = lookups[k];
          domain::Addon& slot = slots[i];
          if (auto details = m.GetAddonDetails(ids[i])) {
            slot.Metadata = std::move(*details);
          } else {
            slot.Metadata.ID = ids[i];
            slot.Metadata.Name = ids[i];
          }
          slot.Status = std::string(domain::status::Available);
        }
      });
    }
  }  // every lookup has ended here
  return slots;
}

}  // namespace

void RegisterSharingMethods(MethodTable& t) {
  t.add("GetAddonShareLinks", 1, [](App&, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto web = share::BuildAddonWebLink("", *id);
    if (!web) return fail(web.error());
    auto uri = share::BuildAddonURI(*id);
    if (!uri) return fail(uri.error());
    return shareLinks(*web, *uri, 0, 0);
  });

  t.add("GetInstalledShareLinks", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return failWrap("failed to list installed addons: ", list.error());
    share::ShareableAddons ok = share::FilterShareableAddons(*list);
    if (ok.ids.empty()) return fail("no shareable managed addons found");
    auto web = share::BuildListWebLink("", ok.ids);
    if (!web) return fail(web.error());
    auto uri = share::BuildListURI(ok.ids);
    if (!uri) return fail(uri.error());
    return shareLinks(*web, *uri, static_cast<int>(ok.ids.size()), ok.skippedCount);
  });

  t.add("ParseShareLink", 1, [](App&, const Args& args) -> Result<Json> {
    auto link = args.string(0);
    if (!link) return fail(link.error());
    auto payload = share::Parse(*link);
    if (!payload) return fail(payload.error());
    return Json(*payload);
  });

  t.add("PreviewSharedAddons", 1, [](App& app, const Args& args) -> Result<Json> {
    auto ids = args.strings(0);
    if (!ids) return fail(ids.error());
    if (!*ids || (*ids)->empty()) return fail("no addon IDs provided", ErrorKind::InvalidArgument);
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    return Json(previewAddons(**m, **ids));
  });
}

}  // namespace velkor::desktop
