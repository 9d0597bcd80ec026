// The catalogues: providers, search, categories, browsing, details, change
// logs, the dependency search and graph, and followed authors.
#include "app/app.h"
#include "bridge/backend.h"
#include "bridge/methods.h"
#include "domain/types.h"
#include "manager/id_parser.h"
#include "manager/manager.h"

namespace velkor::desktop {

namespace {

using backend::none;

// A provider record argument; null (or left out) means every provider.
Result<domain::ProviderInfo> providerArg(const Args& args, size_t i) {
  // An empty record stands in for the missing argument, so callers pass the result on without a
  // case of their own.
  if (!args.has(i)) return domain::ProviderInfo{};
  return args.record<domain::ProviderInfo>(i, "a provider record");
}

// Handlers of methods taking (provider, author name).
template <class F>
Handler withAuthor(F f) {
  // Does the shared work once: f runs only when both texts and the addon manager are at hand, and
  // its result goes back to the page unchanged. Its own failures must therefore already be a
  // Result<Json>.
  return [f](App& app, const Args& args) -> Result<Json> {
    auto provider = args.string(0);
    if (!provider) return fail(provider.error());
    auto name = args.string(1);
    if (!name) return fail(name.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    return f(**m, *provider, *name);
  };
}

}  // namespace

// Handlers check their arguments before asking for the addon manager, so a malformed call is
// reported as such even when there is no manager. The numbers after a method's name are its
// argument counts: one number is exact, two are the least and the most, as in 1, 2 for a query
// with an optional provider.
void RegisterCatalogMethods(MethodTable& t) {
  t.add("GetProviders", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    return Json((*m)->GetProviders());
  });

  t.add("SearchAddons", 1, 2, [](App& app, const Args& args) -> Result<Json> {
    auto query = args.string(0);
    if (!query) return fail(query.error());
    auto provider = providerArg(args, 1);
    if (!provider) return fail(provider.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto found = (*m)->Search(*query, *provider);
    if (!found) return fail(found.error());
    return Json(*found);
  });

  t.add("GetCategories", 0, 1, [](App& app, const Args& args) -> Result<Json> {
    auto provider = providerArg(args, 0);
    if (!provider) return fail(provider.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto cats = (*m)->GetCategories(*provider);
    if (!cats) return fail(cats.error());
    return Json(*cats);
  });

  // The whole catalogue, or the entries whose category equals the text byte
  // for byte (letter case counts).
  t.add("BrowseAddons", 1, 2, [](App& app, const Args& args) -> Result<Json> {
    auto category = args.string(0);
    if (!category) return fail(category.error());
    auto provider = providerArg(args, 1);
    if (!provider) return fail(provider.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    // The catalogue is fetched whole in either case; the category only narrows the answer here and
    // is not part of the request to the manager.
    auto all = (*m)->GetCatalog(*provider);
    if (!all) return fail(all.error());
    if (category->empty()) return Json(*all);
    // Starts as an array because a default Json is null: a category without entries must reach the
    // page as [], not null.
    Json out = Json::array();
    for (const auto& e : *all) {
      if (e.Category == *category) out.push_back(e);
    }
    return out;
  });

  t.add("GetChangeLog", 1, [](App& app, const Args& args) -> Result<Json> {
    auto id = args.string(0);
    if (!id) return fail(id.error());
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    // The text is passed on as it came, without the ParseAddonID step that GetAddonDetails takes,
    // so the page has to send the ID itself.
    auto log = (*m)->GetChangeLog(*id);
    if (!log) return fail(log.error());
    return Json(*log);
  });

  t.add("GetAddonDetails", 1, [](App& app, const Args& args) -> Result<Json> {
    auto text = args.string(0);
    if (!text) return fail(text.error());
    // An empty result means that no ID was found in the text; it is refused here so that the
    // manager is not asked for an addon without an ID.
    std::string id = manager::ParseAddonID(*text);
    if (id.empty()) return fail("invalid addon URL or ID", ErrorKind::InvalidArgument);
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto details = (*m)->GetAddonDetails(id);
    if (!details) return fail(details.error());
    return Json(*details);
  });

  // What direct install may take: an ESOUI address or a plain ID (never an
  // address on another site), and whether that addon is installed already,
  // so the page can ask "Reinstall?" before queueing anything.
  t.add("CheckDirectInstall", 1, [](App& app, const Args& args) -> Result<Json> {
    auto text = args.string(0);
    if (!text) return fail(text.error());
    // Uses the stricter parser, not the ParseAddonID of GetAddonDetails, since that one does not
    // carry the limit on other sites' addresses described above.
    std::string id = manager::ParseDirectInstallID(*text);
    if (id.empty()) return fail("invalid addon URL or ID", ErrorKind::InvalidArgument);
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->ListInstalled();
    if (!list) return fail(list.error());
    // All four fields are set up front, so the page finds the same shape whether or not the addon
    // is installed; the name and version simply stay empty when it is not.
    Json out = {{"id", id}, {"installed", false}, {"installed_name", ""}, {"installed_version", ""}};
    for (const auto& a : *list) {
      // Nested addons are passed over, so an ID found only on a nested entry still gives installed
      // = false. If two other entries share the ID, the first in the list supplies the name and
      // version.
      if (a.Metadata.ID == id && a.Status != domain::status::Nested) {
        out["installed"] = true;
        out["installed_name"] = a.Metadata.Name;
        out["installed_version"] = a.Metadata.Version;
        break;
      }
    }
    return out;
  });

  t.add("SearchDependency", 1, [](App& app, const Args& args) -> Result<Json> {
    auto name = args.string(0);
    if (!name) return fail(name.error());
    // Goes through the shared helper so that searches from the page are logged and resolved like
    // those of its other callers.
    auto res = backend::searchDependency(app, *name);
    if (!res) return fail(res.error());
    return Json(*res);
  });

  t.add("GetDependencyGraph", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto graph = (*m)->GetDependencyGraph();
    if (!graph) return fail(graph.error());
    return Json(*graph);
  });

  // ---- followed authors ----

  t.add("FollowAuthor", 2, withAuthor([](manager::AddonManager& m, const std::string& p, const std::string& n) {
          // The failure is wrapped explicitly because this lambda declares no return type: both
          // returns must have the same type as none() for it to be deduced.
          if (auto r = m.FollowAuthor(p, n); !r) return Result<Json>(fail(r.error()));
          return none();
        }));

  t.add("UnfollowAuthor", 2, withAuthor([](manager::AddonManager& m, const std::string& p, const std::string& n) {
          if (auto r = m.UnfollowAuthor(p, n); !r) return Result<Json>(fail(r.error()));
          return none();
        }));

  t.add("GetAuthorAddons", 2,
        withAuthor([](manager::AddonManager& m, const std::string& p, const std::string& n) -> Result<Json> {
          auto list = m.GetAuthorAddons(p, n);
          if (!list) return fail(list.error());
          // The list itself can be absent even when the call succeeds; the page then gets null,
          // which it can tell apart from [], a list with no addons.
          return backend::optionalList(*list);
        }));

  t.add("GetFollowedAuthors", 0, [](App& app, const Args&) -> Result<Json> {
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    auto list = (*m)->GetFollowedAuthors();
    if (!list) return fail(list.error());
    return Json(*list);
  });

  t.add("LinkAuthors", 2, [](App& app, const Args& args) -> Result<Json> {
    auto alias = args.string(0);
    if (!alias) return fail(alias.error());
    std::vector<domain::FollowedAuthor> authors;
    // A null or omitted list is not an error: LinkAuthors is then called with an empty one.
    if (args.has(1)) {
      if (!args.at(1).is_array()) return fail(args.argError(1, "a list of author records"));
      // Decoded as a whole before the manager is involved, so a list that fails to decode links
      // none of its authors.
      auto decoded = json::fromJson<std::vector<domain::FollowedAuthor>>(args.at(1));
      if (!decoded) return fail(args.argError(1, "a list of author records"));
      authors = std::move(*decoded);
    }
    auto m = app.requireAddonManager();
    if (!m) return fail(m.error());
    if (auto r = (*m)->LinkAuthors(*alias, authors); !r) return fail(r.error());
    return none();
  });
}

}  // namespace velkor::desktop
