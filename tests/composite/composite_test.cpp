/*
 * Checks how the composite spreads calls over its member providers and joins their answers. Calls
 * that carry an add-on ID go to one owner found from the ID, list calls go to the selected members
 * and are merged, and update checks are split into one group per owner. Both members are scripted
 * providers that record what they were asked and fail on request. The tests compare the merged
 * answer with those records, because a wrong route can still give a plausible result.
 */
#include "provider/composite/composite.h"

#include "fake_provider.h"
#include "support/test_support.h"

namespace velkor::composite {
namespace {

using domain::Addon;
using domain::AddonMetadata;
using testing::meta;
using testing::ScriptedProvider;

// ID and name are enough here: the ID decides the owner, and the name is what the progress
// callback reports.
Addon installed(std::string id, std::string name) {
  Addon a;
  a.Metadata.ID = std::move(id);
  a.Metadata.Name = std::move(name);
  return a;
}

std::vector<std::string> ids(const std::vector<AddonMetadata>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.ID);
  return out;
}

// Two members, esoui before velkor. The order matters, because merged lists, provider infos and
// the choice of the reported error follow it.
class Composite : public ::testing::Test {
 protected:
  Composite() {
    esoui->infos = {{"esoui", "ESOUI", false}};
    velkor->infos = {{"velkor", "Velkor", false}};
  }
  std::shared_ptr<ScriptedProvider> esoui = std::make_shared<ScriptedProvider>("esoui");
  std::shared_ptr<ScriptedProvider> velkor = std::make_shared<ScriptedProvider>("velkor");
  // Has to stay below the two members, since initialisers run in declaration order. The fixture
  // keeps its own pointers, so a test can change a member after the composite was built.
  std::unique_ptr<CompositeProvider> c = New({esoui, velkor});
};

TEST_F(Composite, RoutingTable) {
  // With a colon, the part before it must equal a member's name exactly, so "ESOUI:12" and
  // "velkor-a:b" have no owner. Without a colon, the prefix "velkor-" in any letter case selects
  // velkor, and anything else goes to esoui, including "velkorfoo" and the empty ID.
  struct Case {
    std::string id;
    std::string owner;  // empty: no member
  } cases[] = {
      {"velkor:foo", "velkor"}, {"esoui:12", "esoui"},  {"12", "esoui"},     {"Velkor-Foo", "velkor"},
      {"VELKOR-x", "velkor"},   {"velkor", "esoui"},    {"velkorfoo", "esoui"}, {"other:5", ""},
      {"ESOUI:12", ""},         {"Velkor:foo", ""},     {":x", ""},          {"velkor-a:b", ""},
      {"", "esoui"},
  };
  for (const auto& cs : cases) {
    // A null pointer stands for "no owner" and is turned into the empty string the table uses.
    auto* p = c->getProviderForID(cs.id);
    EXPECT_EQ(p ? p->Name() : std::string(), cs.owner) << cs.id;

    auto m = c->GetAddon(cs.id);
    ASSERT_OK(m);
    if (cs.owner.empty()) {
      // An ID that nobody owns is not an error: the call succeeds with default metadata, so
      // callers must look at the ID to notice it.
      EXPECT_EQ(*m, AddonMetadata{}) << cs.id;
    } else {
      EXPECT_EQ(m->ID, cs.id) << "the owner receives the full ID";
      EXPECT_EQ(m->ProviderName, cs.owner);
    }
  }
}

TEST_F(Composite, IDCallsWithoutOwnerAreEmptyAndOwnerErrorsPassUnchanged) {
  auto d = c->Download("other:5");
  ASSERT_OK(d);
  EXPECT_EQ(*d, "");
  auto log = c->GetChangeLog("ESOUI:12");
  ASSERT_OK(log);
  EXPECT_EQ(*log, "");
  // Two layers: the Result tells whether the check worked, the optional inside whether there is an
  // update. Without an owner the check works and finds none.
  auto u = c->CheckUpdate(installed("other:5", "x"));
  ASSERT_OK(u);
  EXPECT_FALSE(u->has_value());
  // The routing table gives "" to esoui, so CheckUpdate has to stop before routing. The empty call
  // record below confirms that it does.
  u = c->CheckUpdate(installed("", "empty"));  // an empty ID is not routed at all
  ASSERT_OK(u);
  EXPECT_FALSE(u->has_value());
  EXPECT_TRUE(esoui->calls().empty());

  d = c->Download("velkor:foo");
  ASSERT_OK(d);
  EXPECT_EQ(*d, "velkor archive of velkor:foo");
  log = c->GetChangeLog("123");
  ASSERT_OK(log);
  EXPECT_EQ(*log, "log of 123");
  u = c->CheckUpdate(installed("velkor-x", "x"));
  ASSERT_OK(u);
  ASSERT_TRUE(u->has_value());
  EXPECT_EQ((*u)->ProviderName, "velkor");

  velkor->fail = true;
  auto err = c->Download("velkor:foo");
  ASSERT_FALSE(err);
  // With a single owner its error comes back as it is, text and kind. The list calls further down
  // put the operation and the source in front.
  EXPECT_EQ(err.error().message(), "velkor is down");
  EXPECT_TRUE(err.error().is(ErrorKind::Network));
  EXPECT_FALSE(c->GetAddon("velkor:foo"));
  EXPECT_FALSE(c->CheckUpdate(installed("velkor:foo", "x")));
}

// A failing source contributes nothing while another answers; a catalogue
// that cannot be fetched at all is an error with its reason.
TEST_F(Composite, ListCallsMergeSelectedMembersAndSkipFailures) {
  esoui->searchResults = {meta("1", "A", "x", "esoui")};
  velkor->searchResults = {meta("velkor:b", "B", "y", "velkor")};
  esoui->catalog = {meta("1", "A", "x", "esoui"), meta("2", "C", "x", "esoui")};
  velkor->catalog = {meta("velkor:b", "B", "y", "velkor")};

  auto s = c->Search("q", {});
  ASSERT_OK(s);
  // Results are joined in member order, esoui first.
  EXPECT_EQ(ids(*s), (std::vector<std::string>{"1", "velkor:b"}));
  s = c->Search("q", {"velkor", ""});
  ASSERT_OK(s);
  EXPECT_EQ(ids(*s), std::vector<std::string>{"velkor:b"});
  // Still one after two searches: the search limited to velkor did not ask esoui and throw the
  // answer away.
  EXPECT_EQ(esoui->searchCalls.load(), 1);
  s = c->Search("q", {"nobody", ""});
  ASSERT_OK(s);
  EXPECT_TRUE(s->empty());

  auto cat = c->GetCatalog({});
  ASSERT_OK(cat);
  EXPECT_EQ(ids(*cat), (std::vector<std::string>{"1", "2", "velkor:b"}));
  cat = c->GetCatalog({"esoui", ""});
  ASSERT_OK(cat);
  EXPECT_EQ(ids(*cat), (std::vector<std::string>{"1", "2"}));

  esoui->fail = true;
  s = c->Search("q", {});
  ASSERT_OK(s);
  // esoui fails, but velkor answers, so the call succeeds with what is left and the failure isn't
  // visible in the result.
  EXPECT_EQ(ids(*s), std::vector<std::string>{"velkor:b"});
  // Only the chosen source, failing: its error, never an empty list.
  cat = c->GetCatalog({"esoui", ""});
  ASSERT_FALSE(cat.has_value());
  EXPECT_EQ(cat.error().message(), "failed to fetch the esoui catalogue: esoui is down");
  EXPECT_TRUE(cat.error().is(ErrorKind::Network));  // the cause stays reachable
  // Every source failing: the first failure.
  velkor->fail = true;
  s = c->Search("q", {});
  ASSERT_FALSE(s.has_value());
  // Both members fail now. The error names esoui because it comes first in member order.
  EXPECT_EQ(s.error().message(), "failed to search the esoui catalogue: esoui is down");
  cat = c->GetCatalog({});
  ASSERT_FALSE(cat.has_value());
  EXPECT_EQ(cat.error().message(), "failed to fetch the esoui catalogue: esoui is down");
  s = c->Search("q", {"nobody", ""});  // no source chosen: nothing failed
  ASSERT_OK(s);
  EXPECT_TRUE(s->empty());
  // Categories differ from the two calls above: even with every member failing, the result is a
  // success with an empty list.
  auto cats = c->GetCategories({});
  ASSERT_OK(cats);
  EXPECT_TRUE(cats->empty());
}

TEST_F(Composite, CategoriesKeepTheFirstOfEachID) {
  // "53" repeats within one member and "Utility" across both. The first one seen wins each time,
  // giving "Libraries" and esoui's spelling "Utilities".
  esoui->categories = {{"53", "Libraries"}, {"Utility", "Utilities"}, {"53", "Libs again"}};
  velkor->categories = {{"Utility", "Utility"}, {"Bags", "Bags"}};
  auto cats = c->GetCategories({});
  ASSERT_OK(cats);
  EXPECT_EQ(*cats, (std::vector<domain::Category>{{"53", "Libraries"}, {"Utility", "Utilities"}, {"Bags", "Bags"}}));
  // Duplicates are dropped among the selected members only, so without esoui velkor's own name for
  // "Utility" appears.
  cats = c->GetCategories({"velkor", ""});
  ASSERT_OK(cats);
  EXPECT_EQ(*cats, (std::vector<domain::Category>{{"Utility", "Utility"}, {"Bags", "Bags"}}));
}

TEST_F(Composite, ProvidersAndClearCacheInMemberOrder) {
  EXPECT_EQ(c->Name(), "composite");
  EXPECT_EQ(c->GetProviders(),
            (std::vector<domain::ProviderInfo>{{"esoui", "ESOUI", false}, {"velkor", "Velkor", false}}));
  c->ClearCache();
  EXPECT_EQ(esoui->clearCalls.load(), 1);
  EXPECT_EQ(velkor->clearCalls.load(), 1);
}

TEST_F(Composite, FirstMemberWithTheNameOwnsTheID) {
  auto second = std::make_shared<ScriptedProvider>("esoui");
  // velkor comes first here, yet "12" goes to esoui: the owner is looked up by name and position
  // only decides between equal names.
  auto twice = New({velkor, esoui, second});
  ASSERT_OK(twice->GetAddon("12"));
  EXPECT_EQ(esoui->calls(), std::vector<std::string>{"GetAddon 12"});
  EXPECT_TRUE(second->calls().empty());
}

TEST_F(Composite, UpdatesAreGroupedByOwner) {
  esoui->updates = {meta("1", "A", "", "esoui")};
  velkor->updates = {meta("velkor:b", "B", "", "velkor")};
  // The entry without an ID and "other:9" have no owner and drop out. That leaves 1 and 3 for
  // esoui, and velkor:b and Velkor-d for velkor.
  std::vector<Addon> list = {installed("1", "A"),         installed("velkor:b", "B"), installed("", "NoID"),
                             installed("other:9", "Other"), installed("3", "C"),      installed("Velkor-d", "D")};
  std::vector<std::tuple<int, int, std::string>> progress;
  // Appends without a lock, so it relies on the composite not running two callbacks at the same
  // time, even for different members.
  auto u = c->GetUpdates(list, [&](int i, int n, const std::string& name) { progress.emplace_back(i, n, name); });
  ASSERT_OK(u);
  // One call per member with its whole group, in the order of the installed list.
  EXPECT_EQ(esoui->updateGroups(), (std::vector<std::vector<std::string>>{{"1", "3"}}));
  EXPECT_EQ(velkor->updateGroups(), (std::vector<std::vector<std::string>>{{"velkor:b", "Velkor-d"}}));
  // The order in which the two groups report is not part of the contract, so the entries are
  // sorted by add-on name before they are compared.
  std::sort(progress.begin(), progress.end(), [](const auto& a, const auto& b) {
    return std::get<2>(a) < std::get<2>(b);
  });
  // Position and total count within the owner's group, starting at 1: "C" is fifth in the
  // installed list but the second of esoui's two.
  EXPECT_EQ(progress, (std::vector<std::tuple<int, int, std::string>>{
                          {1, 2, "A"}, {1, 2, "B"}, {2, 2, "C"}, {2, 2, "D"}}));
  auto got = ids(*u);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "velkor:b"}));

  esoui->fail = true;
  u = c->GetUpdates(list, nullptr);
  ASSERT_OK(u);
  EXPECT_EQ(ids(*u), std::vector<std::string>{"velkor:b"});

  // Nobody to ask: no calls at all.
  auto lone = New({velkor});
  u = lone->GetUpdates({installed("1", "A")}, [&](int, int, const std::string&) { FAIL() << "no callback expected"; });
  ASSERT_OK(u);
  EXPECT_TRUE(u->empty());
}

}  // namespace
}  // namespace velkor::composite
