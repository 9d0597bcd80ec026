/*
 * Exercises the catalogue cache that New wraps around another provider. A scripted provider
 * underneath counts its calls and fails on demand, so the tests can tell an answer from the held
 * list apart from a new fetch. Time comes from a hand-moved clock passed to New, which lets a test
 * step to the exact edge of the lifetime without waiting. One case puts a real composite between
 * the cache and two scripted sources to see what a failed source looks like from above. The last
 * case runs many threads against one cache and checks the number of fetches.
 */
#include "provider/catalog/catalog.h"

#include <atomic>
#include <latch>
#include <thread>

#include "fake_provider.h"
#include "provider/composite/composite.h"
#include "logger/logger.h"
#include "support/test_support.h"

namespace velkor::catalog {
namespace {

using namespace std::chrono_literals;
using domain::AddonMetadata;
using testing::meta;
using testing::ScriptedProvider;

// A steady clock that moves on request. The tick count lives behind a shared pointer, so every
// callable handed out by clock() sees later calls to advance().
class ManualClock {
 public:
  Clock clock() const {
    // Copying the pointer into a local lets the lambda capture it by value. The callable then
    // keeps the counter alive by itself and doesn't depend on this object.
    auto t = ticks_;
    return [t] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(t->load())); };
  }
  // A negative duration moves time back, which the failed refresh test uses. Coarser units convert
  // to milliseconds on the way in: 10min adds 600,000 ticks.
  void advance(std::chrono::milliseconds d) { ticks_->fetch_add(d.count()); }

 private:
  // Atomic because the threaded test reads the clock from sixteen threads at once. The count is in
  // milliseconds, so the clock starts 5,000 seconds after its epoch.
  std::shared_ptr<std::atomic<int64_t>> ticks_ = std::make_shared<std::atomic<int64_t>>(5'000'000);
};

// Keeps the order of the list, so comparing against it pins down the order of the results as well
// as their content.
std::vector<std::string> ids(const std::vector<AddonMetadata>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.ID);
  return out;
}

// Six entries, three per provider. "dress" occurs in the names of 1 and velkor:bags and in the
// authors of 2 and velkor:wardrobe, so one query covers both searched fields. Entry 3 has
// non-ASCII capitals in name and author for the case folding rows.
class Catalog : public ::testing::Test {
 protected:
  Catalog() {
    under->catalog = {meta("1", "Dressing Room", "Someone", "esoui"),
                      meta("2", "Map Pins", "Dresser", "esoui"),
                      meta("velkor:wardrobe", "Wardrobe", "Dressmaker", "velkor"),
                      meta("velkor:bags", "Bag Dress Helper", "Votan", "velkor"),
                      meta("velkor:quests", "Quest Log", "Nobody", "velkor"),
                      meta("3", "ÄRGER Über Alles", "Ünïcode", "esoui")};
    // Index 4 is velkor:quests. If descriptions were searched, it would turn up in the "dress"
    // rows and also answer "dress quest", which is expected to find nothing.
    under->catalog[4].Description = "dress";  // descriptions are not searched
  }
  // Default member initialisers run before the constructor body, so the body can already fill the
  // provider.
  std::shared_ptr<ScriptedProvider> under = std::make_shared<ScriptedProvider>("composite");
  ManualClock clock;
};

TEST_F(Catalog, SearchTable) {
  // The clock stands still in this test, so with a one-hour lifetime the rows share a single
  // fetched list.
  auto cache = New(under, 1h, clock.clock());
  struct Case {
    std::string query, provider;
    // Matches are expected in catalogue order, not ranked: "dress" gives 1, 2, velkor:wardrobe,
    // velkor:bags, just as the fixture lists them.
    std::vector<std::string> want;
  } cases[] = {
      {"dress", "", {"1", "2", "velkor:wardrobe", "velkor:bags"}},
      {"dress", "velkor", {"velkor:wardrobe", "velkor:bags"}},
      {"DRESS", "esoui", {"1", "2"}},
      {"  dress \t votan ", "", {"velkor:bags"}},  // every word, in name or author
      {"dress quest", "", {}},
      // Unicode white space separates words too: a no-break space from a paste,
      // the ideographic space of a Japanese input method.
      {"dress\u00a0votan", "", {"velkor:bags"}},
      {"votan\u3000dress", "", {"velkor:bags"}},
      {"\u3000\u00a0", "", {}},
      {"", "", {}},
      {"   ", "", {}},
      {"ärger über", "", {"3"}},
      {"ünïCODE", "", {"3"}},
      {"pins", "nobody", {}},
  };
  for (const auto& c : cases) {
    // The first field of the filter is the provider's ID, and an empty one selects every provider.
    auto r = cache->Search(c.query, {c.provider, ""});
    ASSERT_OK(r);
    EXPECT_EQ(ids(*r), c.want) << "query '" << c.query << "' provider '" << c.provider << "'";
  }
  EXPECT_EQ(under->catalogCalls.load(), 1);
  // Only the source the cache holds nothing of ("nobody") is asked itself.
  EXPECT_EQ(under->searchCalls.load(), 1);
}

TEST_F(Catalog, GetCatalogFiltersByProviderAndReturnsCopies) {
  auto cache = New(under, 1h, clock.clock());
  auto all = cache->GetCatalog({});
  ASSERT_OK(all);
  EXPECT_EQ(all->size(), 6u);
  (*all)[0].Name = "changed by the caller";
  // The entry changed above was part of the caller's vector. Only the later read of the same entry
  // shows whether the cache handed out its own storage.
  auto velkor = cache->GetCatalog({"velkor", "Velkor"});
  ASSERT_OK(velkor);
  EXPECT_EQ(ids(*velkor), (std::vector<std::string>{"velkor:wardrobe", "velkor:bags", "velkor:quests"}));
  auto again = cache->GetCatalog({"esoui", ""});
  ASSERT_OK(again);
  // Entry 1 is first in both lists, so a shared element would show the changed name here. The call
  // count below rules out that a second fetch had restored it.
  EXPECT_EQ((*again)[0].Name, "Dressing Room");
  EXPECT_EQ(under->catalogCalls.load(), 1);
}

// Over a composite whose registry is down while ESOUI answers: "All" shows
// what ESOUI has, and the registry alone is its error, not an empty list.
TEST_F(Catalog, ChosenSourceThatFailedIsAnErrorNotAnEmptyList) {
  // Here the layer below is a real composite of two sources. It drops the failed source from the
  // merged list, so the cache ends up holding entry 1 and nothing from velkor.
  auto esouiSource = std::make_shared<ScriptedProvider>("esoui");
  auto registrySource = std::make_shared<ScriptedProvider>("velkor");
  esouiSource->catalog = {meta("1", "Dressing Room", "Someone", "esoui")};
  registrySource->fail = true;
  std::shared_ptr<provider::AddonProvider> joined = composite::New({esouiSource, registrySource});
  auto cache = New(joined, 1h, clock.clock());
  auto all = cache->GetCatalog({});
  ASSERT_OK(all);
  EXPECT_EQ(ids(*all), std::vector<std::string>{"1"});
  // The held list has no velkor entry, which could mean an empty source or a failed one. The cache
  // therefore asks the composite for that source alone, and the composite answers with the
  // failure, naming the operation and the cause.
  auto registry = cache->GetCatalog({"velkor", "Velkor"});
  ASSERT_FALSE(registry.has_value());
  EXPECT_EQ(registry.error().message(), "failed to fetch the velkor catalogue: velkor is down");
  auto found = cache->Search("wardrobe", {"velkor", "Velkor"});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "failed to search the velkor catalogue: velkor is down");
  // This comes from the held list: esouiSource has no scripted search results, so a search passed
  // down would not have found entry 1.
  found = cache->Search("dressing", {"esoui", "ESOUI"});
  ASSERT_OK(found);
  EXPECT_EQ(ids(*found), std::vector<std::string>{"1"});
  // Back up: its entries are served (the cache itself stays until it expires).
  registrySource->fail = false;
  registrySource->catalog = {meta("velkor:wardrobe", "Wardrobe", "Dressmaker", "velkor")};
  registry = cache->GetCatalog({"velkor", "Velkor"});
  ASSERT_OK(registry);
  EXPECT_EQ(ids(*registry), std::vector<std::string>{"velkor:wardrobe"});
}

TEST_F(Catalog, LifetimeAndClearCache) {
  auto cache = New(under, 1h, clock.clock());
  ASSERT_OK(cache->Search("dress", {}));
  // A hit must not renew the lifetime. The age counts from the fetch, so after 10 and then 50 more
  // minutes it is the full hour.
  clock.advance(10min);
  ASSERT_OK(cache->Search("dress", {}));
  EXPECT_EQ(under->catalogCalls.load(), 1);
  clock.advance(50min);  // exactly the lifetime: still fresh
  ASSERT_OK(cache->GetCatalog({}));
  EXPECT_EQ(under->catalogCalls.load(), 1);
  // The age is now 3,600,001 ms against a lifetime of 3,600,000 ms. The list is stale only once
  // the age is greater than the lifetime, not when the two are equal.
  clock.advance(1ms);
  ASSERT_OK(cache->GetCatalog({}));
  EXPECT_EQ(under->catalogCalls.load(), 2);

  // Clearing drops the held list and is passed on to the provider below. The next search fetches
  // again although no time has passed.
  cache->ClearCache();
  EXPECT_EQ(under->clearCalls.load(), 1);
  ASSERT_OK(cache->Search("dress", {}));
  EXPECT_EQ(under->catalogCalls.load(), 3);
}

TEST_F(Catalog, ZeroLifetimeAndEmptyCatalogueAlwaysRefetch) {
  // With the clock at rest the age is 0, which does not exceed a lifetime of 0. Going by that
  // comparison alone the list would count as fresh, so zero has to be a case of its own.
  auto cache = New(under, 0s, clock.clock());  // the clock never moves here
  ASSERT_OK(cache->Search("dress", {}));
  ASSERT_OK(cache->GetCatalog({}));
  ASSERT_OK(cache->Search("map", {}));
  EXPECT_EQ(under->catalogCalls.load(), 3);

  auto empty = std::make_shared<ScriptedProvider>("composite");
  // An empty catalogue is returned to the caller but doesn't count as a held list, so the second
  // call asks again within the hour.
  auto cache2 = New(empty, 1h, clock.clock());
  ASSERT_OK(cache2->GetCatalog({}));
  ASSERT_OK(cache2->GetCatalog({}));
  EXPECT_EQ(empty->catalogCalls.load(), 2);
}

TEST_F(Catalog, FailedRefreshFallsBackForSearchAndFailsGetCatalog) {
  testing::TempDir dir;
  // Logging has to go to the file before the cache does any work, because the messages of the
  // whole test are checked at the end.
  ASSERT_OK(logger::InitLogger(true, (dir / "velkor.log").string(), "text", "info"));
  under->searchResults = {meta("live", "Live Result", "", "esoui")};
  auto cache = New(under, 1h, clock.clock());

  // Only the catalogue call fails now, while Search on the same provider still answers. That is
  // what makes the fallback possible.
  under->failCatalog = true;
  auto s = cache->Search("dress", {"esoui", ""});
  ASSERT_OK(s);
  EXPECT_EQ(ids(*s), std::vector<std::string>{"live"});
  // The query reaches the provider unchanged. "live" is not in the fixture's catalogue, so the
  // result can only be the provider's own.
  EXPECT_EQ(under->calls(), std::vector<std::string>{"Search dress"});
  auto c = cache->GetCatalog({});
  ASSERT_FALSE(c);
  // GetCatalog has no such fallback and hands on the provider's error without adding to it.
  EXPECT_EQ(c.error().message(), "composite is down");

  // A failed refresh keeps the previous list.
  under->failCatalog = false;
  ASSERT_OK(cache->GetCatalog({}));
  // Two hours are past the one-hour lifetime, so the next GetCatalog has to refresh and runs into
  // the scripted failure.
  clock.advance(2h);
  under->failCatalog = true;
  EXPECT_FALSE(cache->GetCatalog({}));
  under->failCatalog = false;
  clock.advance(-2h);  // back inside the lifetime of the kept list
  auto kept = cache->GetCatalog({});
  ASSERT_OK(kept);
  EXPECT_EQ(kept->size(), 6u);

  (void)logger::InitLogger(false, "", "", "");
  std::string log = testing::readFile(dir / "velkor.log");
  EXPECT_NE(log.find("CatalogCache: failed to ensure catalog during search: composite is down. Falling back to "
                     "underlying provider."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CatalogCache: fetching fresh catalog from underlying provider"), std::string::npos);
  // Six is the size of the fixture's catalogue, so adding an entry there changes this text too.
  EXPECT_NE(log.find("CatalogCache: successfully cached 6 addons"), std::string::npos);
}

TEST_F(Catalog, OtherCallsPassThrough) {
  under->infos = {{"esoui", "ESOUI", false}, {"velkor", "Velkor", false}};
  under->categories = {{"Utility", "Utility"}};
  under->updates = {meta("velkor:x", "X", "", "velkor")};
  auto cache = New(under, 1h, clock.clock());
  EXPECT_EQ(cache->Name(), "catalog-cache");
  EXPECT_EQ(cache->GetProviders(), under->infos);
  auto m = cache->GetAddon("velkor:x");
  ASSERT_OK(m);
  EXPECT_EQ(m->ID, "velkor:x");
  auto d = cache->Download("12");
  ASSERT_OK(d);
  // The scripted provider builds this text from its own name and the ID it was given, which shows
  // that the ID went through unchanged.
  EXPECT_EQ(*d, "composite archive of 12");
  auto l = cache->GetChangeLog("12");
  ASSERT_OK(l);
  EXPECT_EQ(*l, "log of 12");
  auto cats = cache->GetCategories({});
  ASSERT_OK(cats);
  EXPECT_EQ(*cats, under->categories);
  domain::Addon a;
  a.Metadata.ID = "velkor:x";
  ASSERT_OK(cache->CheckUpdate(a));
  // Progress is optional: a null callback is accepted.
  auto u = cache->GetUpdates({a}, nullptr);
  ASSERT_OK(u);
  EXPECT_EQ(ids(*u), std::vector<std::string>{"velkor:x"});
  under->fail = true;
  auto err = cache->GetAddon("velkor:x");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "composite is down");
  // None of the calls above needs the list, so none of them may trigger a catalogue fetch.
  EXPECT_EQ(under->catalogCalls.load(), 0);
}

TEST_F(Catalog, ManyThreadsSearchingCauseOneFetchPerLifetime) {
  // A slow fetch widens the window in which the other threads find no usable list while the first
  // one is still fetching.
  under->catalogDelay = 20ms;
  auto cache = New(under, 1h, clock.clock());
  // Several rounds of 16 threads that start together, so that some find the
  // catalogue missing before the first refresh takes the write lock; each
  // round must still fetch exactly once.
  for (int round = 1; round <= 6; ++round) {
    // Round 1 starts with nothing held, rounds 2, 4 and 6 with an expired list, and rounds 3 and 5
    // with a cleared one.
    if (round % 2 == 0) {
      clock.advance(2h);  // expired
    } else if (round > 1) {
      cache->ClearCache();  // emptied
    }
    std::atomic<int> matched{0};
    {
      std::latch start(16);
      // Declared after the latch, so the threads are joined before the latch goes away. The
      // closing brace is also what guarantees that all reads are finished before the counts are
      // checked.
      std::vector<std::jthread> threads;
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          for (int i = 0; i < 5; ++i) {
            // Threads 0, 4, 8 and 12 read the whole catalogue and the other twelve search, so both
            // paths compete for the same refresh.
            auto r = t % 4 == 0 ? cache->GetCatalog({}) : cache->Search("dress", {});
            if (r && !r->empty()) ++matched;
          }
        });
      }
    }
    EXPECT_EQ(under->catalogCalls.load(), round);
    // Every one of the 80 reads must succeed with entries. A thread that met a half-finished
    // refresh and got an empty list would lower the count.
    EXPECT_EQ(matched.load(), 16 * 5);
  }

  // ClearCache racing the readers: thread 0 searches after its own
  // ClearCache, so exactly one more fetch follows.
  {
    std::latch start(8);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        if (t == 0) cache->ClearCache();
        (void)cache->Search("map", {});
      });
    }
  }
  // Round 6 leaves a fresh list, so no fetch is under way when thread 0 clears. Whoever misses
  // first makes fetch number seven, and the others share its result.
  EXPECT_EQ(under->catalogCalls.load(), 7);
}

}  // namespace
}  // namespace velkor::catalog
