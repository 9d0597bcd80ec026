/*
 * Joins several providers behind the one provider interface. Calls that name an addon go to a
 * single member, chosen from the form of the ID, while searches, catalogues and categories ask the
 * members selected by provider.ID and concatenate their answers in member order. Update checks for
 * a list are split by owning member first. Failures are treated differently by call: Search and
 * GetCatalog report an error once every selected member has failed, whereas GetCategories and
 * GetUpdates leave failed members out and still succeed.
 */
#include "provider/composite/composite.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "logger/logger.h"

namespace velkor::composite {

using domain::AddonMetadata;

std::unique_ptr<CompositeProvider> New(std::vector<std::shared_ptr<provider::AddonProvider>> providers) {
  return std::make_unique<CompositeProvider>(std::move(providers));
}

// Derives the owner's name from the ID, then looks for a member with exactly that name. Text
// before the first colon wins and keeps its case: "abc:5" gives "abc". Without a colon,
// "VELKOR-12" gives "velkor" and "1234" gives "esoui", as does an empty ID. The result is null
// when no member has the name, so callers must check it; the pointer is borrowed from providers_.
provider::AddonProvider* CompositeProvider::getProviderForID(std::string_view id) const {
  std::string owner;
  if (auto colon = id.find(':'); colon != std::string_view::npos) {
    owner = std::string(id.substr(0, colon));
  } else {
    // "velkor-" in any letter case (ASCII, so the byte positions stay put).
    std::string head(id.substr(0, 7));
    for (char& c : head) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    owner = head == "velkor-" ? "velkor" : "esoui";
  }
  for (const auto& p : providers_) {
    if (p->Name() == owner) return p.get();
  }
  return nullptr;
}

// An empty provider.ID selects every member. An ID that matches no member's Name() gives an empty
// list, which the callers turn into an empty success, not an error.
std::vector<provider::AddonProvider*> CompositeProvider::selected(const domain::ProviderInfo& provider) const {
  std::vector<provider::AddonProvider*> out;
  for (const auto& p : providers_) {
    if (provider.ID.empty() || provider.ID == p->Name()) out.push_back(p.get());
  }
  return out;
}

std::vector<domain::ProviderInfo> CompositeProvider::GetProviders() {
  std::vector<domain::ProviderInfo> out;
  for (const auto& p : providers_) {
    auto list = p->GetProviders();
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

void CompositeProvider::ClearCache() {
  for (const auto& p : providers_) p->ClearCache();
}

namespace {
// The lists of the selected sources joined. A failing source contributes
// nothing and is logged; when every selected source fails, the first
// failure is the answer ("failed to fetch the <name> catalogue: <cause>"),
// so an unreachable catalogue is never shown as an empty one.
template <class Fetch>
Result<std::vector<AddonMetadata>> joined(const std::vector<provider::AddonProvider*>& sources, const char* what,
                                          Fetch fetch) {
  std::vector<AddonMetadata> out;
  std::optional<Error> firstFailure;
  size_t failed = 0;
  for (auto* p : sources) {
    auto r = fetch(*p);
    if (!r) {
      logger::Warnf("Failed to {} the {} catalogue: {}", what, p->Name(), r.error().message());
      // Only the first failure is kept for the caller; later ones appear in the log alone.
      if (!firstFailure) firstFailure = Error::wrap(fmt::format("failed to {} the {} catalogue: ", what, p->Name()), r.error());
      ++failed;
      continue;
    }
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  // With two sources, one failure still returns the other's entries as a success. The check for an
  // empty selection matters because 0 failures would equal 0 sources, and firstFailure would then
  // be dereferenced while unset.
  if (!sources.empty() && failed == sources.size()) return std::unexpected(*firstFailure);
  return out;
}
}  // namespace

Result<std::vector<AddonMetadata>> CompositeProvider::Search(const std::string& query,
                                                             domain::ProviderInfo provider) {
  return joined(selected(provider), "search", [&](provider::AddonProvider& p) { return p.Search(query, provider); });
}

Result<std::vector<AddonMetadata>> CompositeProvider::GetCatalog(domain::ProviderInfo provider) {
  return joined(selected(provider), "fetch", [&](provider::AddonProvider& p) { return p.GetCatalog(provider); });
}

Result<std::vector<domain::Category>> CompositeProvider::GetCategories(domain::ProviderInfo provider) {
  std::vector<domain::Category> out;
  std::set<std::string> seen;
  for (auto* p : selected(provider)) {
    auto r = p->GetCategories(provider);
    // A failing source is skipped without a log line, so if all of them fail the result is an
    // empty list.
    if (!r) continue;
    for (auto& c : *r) {
      // When two sources share a category ID, the earlier member's entry is kept. The set stores
      // its own copy of the ID, so moving the category afterwards is harmless.
      if (seen.insert(c.ID).second) out.push_back(std::move(c));
    }
  }
  return out;
}

Result<AddonMetadata> CompositeProvider::GetAddon(const std::string& id) {
  auto* p = getProviderForID(id);
  if (p == nullptr) return AddonMetadata{};
  return p->GetAddon(id);
}

Result<std::string> CompositeProvider::Download(const std::string& id) {
  auto* p = getProviderForID(id);
  if (p == nullptr) return std::string();
  return p->Download(id);
}

Result<fs::OwnedTempFile> CompositeProvider::DownloadArchive(const std::string& id, const Context* ctx) {
  auto* p = getProviderForID(id);
  // No provider: the empty archive Download gives, as a file.
  if (p == nullptr) return AddonProvider::DownloadArchive(id, ctx);
  return p->DownloadArchive(id, ctx);
}

Result<std::string> CompositeProvider::GetChangeLog(const std::string& id) {
  auto* p = getProviderForID(id);
  if (p == nullptr) return std::string();
  return p->GetChangeLog(id);
}

Result<std::optional<AddonMetadata>> CompositeProvider::CheckUpdate(domain::Addon addon) {
  // An empty ID has to be stopped here, since getProviderForID would assign it to "esoui".
  if (addon.Metadata.ID.empty()) return std::optional<AddonMetadata>();
  auto* p = getProviderForID(addon.Metadata.ID);
  if (p == nullptr) return std::optional<AddonMetadata>();
  return p->CheckUpdate(std::move(addon));
}

Result<std::vector<AddonMetadata>> CompositeProvider::GetUpdates(const std::vector<domain::Addon>& installed,
                                                                 const provider::ProgressFunc& onProgress) {
  // Groups in member order; each keeps the order of the installed list.
  std::vector<std::pair<provider::AddonProvider*, std::vector<domain::Addon>>> groups;
  for (const auto& a : installed) {
    if (a.Metadata.ID.empty()) continue;
    auto* p = getProviderForID(a.Metadata.ID);
    if (p == nullptr) continue;
    // A group is opened when the first addon of its provider turns up, so the results follow the
    // order in which providers first occur in the installed list.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == p; });
    if (it == groups.end()) {
      groups.emplace_back(p, std::vector<domain::Addon>{});
      // Adding a group can reallocate the vector and invalidate iterators, so the position is
      // taken afresh.
      it = std::prev(groups.end());
    }
    it->second.push_back(a);
  }
  std::vector<AddonMetadata> out;
  for (auto& [p, group] : groups) {
    // Each provider gets its whole group in one call, one provider after another, with the same
    // progress callback.
    auto r = p->GetUpdates(group, onProgress);
    if (!r) continue;
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  return out;
}

}  // namespace velkor::composite
