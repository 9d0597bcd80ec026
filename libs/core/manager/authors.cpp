/*
 * Keeps the followed authors and the links that join one person's identities at several providers,
 * both stored in the config. Following an author saves the identity, then starts a thread that
 * looks for the same name in the providers' catalogues and saves a link when at least two have it.
 * Unfollowing and listing addons look that link up first, so they act on the whole group of
 * identities. Writes go through UpdateConfig callbacks, and a check made earlier on a plain read
 * is repeated there, because the config may have changed in between.
 */
#include <algorithm>

#include "base/unicode.h"
#include "manager/manager.h"

namespace velkor::manager {

using domain::AuthorLink;
using domain::FollowedAuthor;

namespace {

// Both parts must match after case folding, so the same name at two providers counts as two
// identities.
bool sameIdentity(const FollowedAuthor& a, const FollowedAuthor& b) {
  return unicode::foldCase(a.Provider) == unicode::foldCase(b.Provider) &&
         unicode::foldCase(a.Name) == unicode::foldCase(b.Name);
}

bool linkHolds(const AuthorLink& link, const FollowedAuthor& who) {
  if (!link.Authors) return false;
  return std::any_of(link.Authors->begin(), link.Authors->end(),
                     [&](const FollowedAuthor& a) { return sameIdentity(a, who); });
}

// The first matching link in stored order wins. The pointer leads into cfg, so it must not be used
// after cfg or its link list changes.
const AuthorLink* findLink(const store::Config& cfg, const FollowedAuthor& who) {
  if (!cfg.AuthorLinks) return nullptr;
  for (const auto& l : *cfg.AuthorLinks) {
    if (linkHolds(l, who)) return &l;
  }
  return nullptr;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return unicode::foldCase(a) == unicode::foldCase(b);
}

bool isFollowed(const store::Config& cfg, const FollowedAuthor& who) {
  if (!cfg.FollowedAuthors) return false;
  return std::any_of(cfg.FollowedAuthors->begin(), cfg.FollowedAuthors->end(),
                     [&](const FollowedAuthor& f) { return sameIdentity(f, who); });
}

// Whether a link already covers the found identities: as many matching
// (link identity, found identity) pairs as there are found identities.
bool linkCovers(const store::Config& cfg, const std::vector<FollowedAuthor>& found) {
  if (!cfg.AuthorLinks) return false;
  for (const auto& link : *cfg.AuthorLinks) {
    // With two found identities, a link holding both and a third one gives 2 pairs and covers
    // them; a link holding just one gives 1 pair and does not.
    size_t pairs = 0;
    if (link.Authors) {
      for (const auto& a : *link.Authors) {
        for (const auto& f : found) {
          if (sameIdentity(a, f)) ++pairs;
        }
      }
    }
    if (pairs == found.size()) return true;
  }
  return false;
}

}  // namespace

Result<void> AddonManager::FollowAuthor(const std::string& provider, const std::string& name) {
  FollowedAuthor who{provider, name};
  // An identity already followed changes nothing: no save, no linking.
  auto current = storer_->GetConfig();
  if (!current) return std::unexpected(current.error());
  if (isFollowed(*current, who)) return {};
  bool added = false;
  // Read, change and save in one step so a concurrent save is never undone.
  auto r = storer_->UpdateConfig([&](store::Config& cfg) {
    // Another call may have added the identity since the read above; added then stays false and no
    // second search starts.
    if (isFollowed(cfg, who)) return;
    if (!cfg.FollowedAuthors) cfg.FollowedAuthors.emplace();
    cfg.FollowedAuthors->push_back(who);
    added = true;
  });
  if (!r) return r;
  if (added) {
    std::lock_guard lock(backgroundMu_);
    Context ctx = backgroundCtx_;
    // The thread outlives this call, so name and ctx are captured by value. The manager itself is
    // captured by pointer and must stay alive until the thread is joined.
    background_.emplace_back([this, name, ctx] {
      if (!ctx.done()) AutoLinkAuthor(name);
    });
  }
  return {};
}

void AddonManager::WaitForBackgroundWork() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(backgroundMu_);
    // The lock is held for the swap alone, so FollowAuthor can still queue work while the old
    // threads are joined. Threads queued after the swap are not waited for.
    threads.swap(background_);
  }
  threads.clear();  // joins
}

Result<void> AddonManager::UnfollowAuthor(const std::string& provider, const std::string& name) {
  FollowedAuthor who{provider, name};
  return storer_->UpdateConfig([&](store::Config& cfg) {
    std::vector<FollowedAuthor> drop{who};
    // One unfollow drops the whole linked group: with A/x and B/x linked, unfollowing A/x removes
    // B/x too. The link itself stays stored.
    if (const AuthorLink* link = findLink(cfg, who); link != nullptr && link->Authors) drop = *link->Authors;
    std::vector<FollowedAuthor> kept;
    if (cfg.FollowedAuthors) {
      for (const auto& f : *cfg.FollowedAuthors) {
        bool dropped = std::any_of(drop.begin(), drop.end(), [&](const FollowedAuthor& d) { return sameIdentity(f, d); });
        if (!dropped) kept.push_back(f);
      }
    }
    cfg.FollowedAuthors = std::move(kept);
  });
}

Result<std::vector<FollowedAuthor>> AddonManager::GetFollowedAuthors() {
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  return cfg->FollowedAuthors.value_or(std::vector<FollowedAuthor>{});
}

void AddonManager::AutoLinkAuthor(const std::string& name) {
  if (!storer_->GetConfig()) return;
  std::vector<FollowedAuthor> found;
  for (const auto& p : GetProviders()) {
    if (backgroundCtx_.done()) return;  // the manager is going away
    auto catalogue = GetCatalog(p);
    // A provider whose catalogue cannot be read is skipped, and the others can still form a link.
    if (!catalogue) continue;
    for (const auto& entry : *catalogue) {
      if (equalsIgnoringCase(entry.Author, name)) {
        // At most one identity per provider is taken, spelled as its catalogue spells it.
        found.push_back({p.ID, entry.Author});
        break;
      }
    }
  }
  if (found.size() < 2) return;
  // The check and the save happen on a fresh read, so settings saved while
  // the catalogues were fetched are kept; an existing link means no save.
  auto fresh = storer_->GetConfig();
  if (!fresh || linkCovers(*fresh, found)) return;
  (void)storer_->UpdateConfig([&](store::Config& cfg) {
    if (linkCovers(cfg, found)) return;
    if (!cfg.AuthorLinks) cfg.AuthorLinks.emplace();
    cfg.AuthorLinks->push_back(AuthorLink{unicode::toLower(name), name, found});
  });
}

// Identities come from a stored link, else from a link search run right here, which may fetch the
// catalogues, else from the given identity alone. The result is nullopt, not an empty list, when
// no addon matches.
Result<std::optional<std::vector<domain::AddonMetadata>>> AddonManager::GetAuthorAddons(const std::string& provider,
                                                                                         const std::string& name) {
  FollowedAuthor who{provider, name};
  auto cfg = storer_->GetConfig();
  if (!cfg) return std::unexpected(cfg.error());
  std::optional<std::vector<FollowedAuthor>> identities;
  if (const AuthorLink* link = findLink(*cfg, who); link != nullptr) identities = link->Authors;
  if (!identities) {
    AutoLinkAuthor(name);
    if (auto again = storer_->GetConfig()) {
      if (const AuthorLink* link = findLink(*again, who); link != nullptr) identities = link->Authors;
    }
  }
  if (!identities) identities = std::vector<FollowedAuthor>{who};
  std::optional<std::vector<domain::AddonMetadata>> out;
  std::vector<std::string> taken;
  for (const auto& id : *identities) {
    domain::ProviderInfo info;
    info.ID = id.Provider;
    auto catalogue = GetCatalog(info);
    if (!catalogue) continue;
    for (const auto& entry : *catalogue) {
      if (!equalsIgnoringCase(entry.Author, id.Name)) continue;
      // An addon ID already taken is skipped, so the entry of the earliest identity in the link
      // wins.
      if (std::find(taken.begin(), taken.end(), entry.ID) != taken.end()) continue;
      taken.push_back(entry.ID);
      if (!out) out.emplace();
      out->push_back(entry);
    }
  }
  return out;
}

Result<void> AddonManager::LinkAuthors(const std::string& alias, const std::vector<FollowedAuthor>& authors) {
  return storer_->UpdateConfig([&](store::Config& cfg) {
    std::vector<AuthorLink> kept;
    if (cfg.AuthorLinks) {
      for (const auto& link : *cfg.AuthorLinks) {
        // A link sharing even one identity with the new one is removed whole: with A and B linked,
        // linking B and C leaves A without that link.
        bool overlaps = std::any_of(authors.begin(), authors.end(),
                                    [&](const FollowedAuthor& a) { return linkHolds(link, a); });
        if (!overlaps) kept.push_back(link);
      }
    }
    kept.push_back(AuthorLink{unicode::toLower(alias), alias, authors});
    cfg.AuthorLinks = std::move(kept);
  });
}

}  // namespace velkor::manager
