#include "manager/manager.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

using domain::AddonMetadata;
using domain::FollowedAuthor;

// Two catalogues: "esoui" and "velkor", selected by the ProviderInfo ID.
class TwoSources : public testing::FakeProvider {
 public:
  std::map<std::string, std::vector<AddonMetadata>> catalogues;
  std::atomic<int> catalogueCalls{0};
  TwoSources() { providers = {{"esoui", "ESOUI", false}, {"velkor", "Velkor", false}}; }
  Result<std::vector<AddonMetadata>> GetCatalog(domain::ProviderInfo p) override {
    ++catalogueCalls;
    return catalogues[p.ID];
  }
};

class AuthorsTest : public ::testing::Test {
 protected:
  AuthorsTest() {
    provider->catalogues["esoui"] = {{.ID = "1", .Name = "A", .Author = "Baertram"},
                                     {.ID = "2", .Name = "B", .Author = "baertram"},
                                     {.ID = "3", .Name = "C", .Author = "Someone"}};
    provider->catalogues["velkor"] = {{.ID = "velkor:x", .Name = "X", .Author = "BAERTRAM"},
                                      {.ID = "velkor:y", .Name = "Y", .Author = "Solo"}};
  }
  std::shared_ptr<TwoSources> provider = std::make_shared<TwoSources>();
  std::shared_ptr<testing::FakeStore> store = std::make_shared<testing::FakeStore>();
};

TEST_F(AuthorsTest, FollowLinksAcrossCataloguesOnce) {
  {
    AddonManager m(provider, store);
    ASSERT_OK(m.FollowAuthor("esoui", "Baertram"));
    ASSERT_OK(m.FollowAuthor("ESOUI", "BAERTRAM"));  // same identity: nothing changes
    m.WaitForBackgroundWork();
  }
  ASSERT_TRUE(store->config.FollowedAuthors.has_value());
  EXPECT_EQ(*store->config.FollowedAuthors, (std::vector<FollowedAuthor>{{"esoui", "Baertram"}}));
  ASSERT_TRUE(store->config.AuthorLinks.has_value());
  ASSERT_EQ(store->config.AuthorLinks->size(), 1u);
  const auto& link = (*store->config.AuthorLinks)[0];
  EXPECT_EQ(link.ID, "baertram");
  EXPECT_EQ(link.Alias, "Baertram");
  EXPECT_EQ(link.Authors, (std::vector<FollowedAuthor>{{"esoui", "Baertram"}, {"velkor", "BAERTRAM"}}));

  {
    AddonManager m(provider, store);
    ASSERT_OK(m.FollowAuthor("velkor", "BAERTRAM"));  // another identity of the same person
    ASSERT_OK(m.FollowAuthor("velkor", "Solo"));      // only one catalogue: no link
    m.WaitForBackgroundWork();
  }
  EXPECT_EQ(store->config.AuthorLinks->size(), 1u);
  EXPECT_EQ(store->config.FollowedAuthors->size(), 3u);

  AddonManager m(provider, store);
  auto addons = m.GetAuthorAddons("velkor", "baertram");
  ASSERT_OK(addons);
  ASSERT_TRUE(addons->has_value());
  std::vector<std::string> ids;
  for (const auto& a : **addons) ids.push_back(a.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "velkor:x"}));
  // An author with no addons in any catalogue gives an absent list (JSON null).
  auto nothing = m.GetAuthorAddons("esoui", "Nobody");
  ASSERT_OK(nothing);
  EXPECT_FALSE(nothing->has_value());

  // Unfollowing one identity of a linked author unfollows all of them; the link stays.
  ASSERT_OK(m.UnfollowAuthor("esoui", "baertram"));
  EXPECT_EQ(*store->config.FollowedAuthors, (std::vector<FollowedAuthor>{{"velkor", "Solo"}}));
  EXPECT_EQ(store->config.AuthorLinks->size(), 1u);
}

TEST_F(AuthorsTest, LinkAuthorsReplacesOverlappingLinksAndEmptyListIsAnArray) {
  AddonManager m(provider, store);
  auto none = m.GetFollowedAuthors();
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  ASSERT_OK(m.LinkAuthors("Old", {{"esoui", "A"}, {"velkor", "B"}}));
  ASSERT_OK(m.LinkAuthors("Other", {{"esoui", "C"}}));
  ASSERT_OK(m.LinkAuthors("New", {{"velkor", "b"}}));
  ASSERT_EQ(store->config.AuthorLinks->size(), 2u);
  EXPECT_EQ((*store->config.AuthorLinks)[0].Alias, "Other");
  EXPECT_EQ((*store->config.AuthorLinks)[1].ID, "new");

  store->configError = Error("unreadable");
  EXPECT_EQ(m.FollowAuthor("esoui", "X").error().message(), "unreadable");
  EXPECT_EQ(m.GetFollowedAuthors().error().message(), "unreadable");
  m.AutoLinkAuthor("X");  // silent
}

// Nothing to change means nothing is written: following an identity that is
// already followed, or auto-linking an author whose identities are already
// linked, never saves the configuration (here every save would fail).
TEST_F(AuthorsTest, AlreadyFollowedOrLinkedSavesNothing) {
  struct CountingStore : testing::FakeStore {
    std::atomic<int> saves{0};
    Result<void> SaveConfig(const store::Config&) override {
      ++saves;
      return fail("read-only configuration");
    }
  };
  auto counting = std::make_shared<CountingStore>();
  counting->config.FollowedAuthors = std::vector<FollowedAuthor>{{"esoui", "Baertram"}};
  counting->config.AuthorLinks = std::vector<domain::AuthorLink>{
      {"baertram", "Baertram", std::vector<FollowedAuthor>{{"esoui", "Baertram"}, {"velkor", "BAERTRAM"}}}};
  {
    AddonManager m(provider, counting);
    EXPECT_OK(m.FollowAuthor("ESOUI", "baertram"));
    m.AutoLinkAuthor("Baertram");
    m.WaitForBackgroundWork();
  }
  EXPECT_EQ(counting->saves.load(), 0);
  // A real change still goes through the save and reports its failure.
  AddonManager m(provider, counting);
  EXPECT_EQ(m.FollowAuthor("esoui", "Someone").error().message(), "read-only configuration");
  EXPECT_EQ(counting->saves.load(), 1);
}

// A setting saved while the background linking fetches catalogues survives.
TEST_F(AuthorsTest, ConcurrentSaveDuringAutoLinkIsKept) {
  struct SlowSources : TwoSources {
    std::function<void()> during;
    Result<std::vector<AddonMetadata>> GetCatalog(domain::ProviderInfo p) override {
      if (during && p.ID == "velkor") during();
      return TwoSources::GetCatalog(p);
    }
  };
  auto slow = std::make_shared<SlowSources>();
  slow->catalogues = provider->catalogues;
  slow->during = [this] {
    auto cfg = *store->GetConfig();
    cfg.Theme = "dark";
    (void)store->SaveConfig(cfg);
  };
  AddonManager m(slow, store);
  m.AutoLinkAuthor("Baertram");
  EXPECT_EQ(store->config.Theme, "dark");
  ASSERT_TRUE(store->config.AuthorLinks.has_value());
  EXPECT_EQ(store->config.AuthorLinks->size(), 1u);
}

}  // namespace
}  // namespace velkor::manager
