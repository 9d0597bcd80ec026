/*
 * Checks the functions that build ready-to-use providers from settings, environment variables and
 * built-in values. The small tests cover the fallbacks for the catalogue lifetime and the B2
 * credentials. The large one starts fake ESOUI and registry servers, points the environment at
 * them, and only then builds the desktop provider. Searches and downloads then pass through the
 * cache and the composite to the source that owns the add-on.
 */
#include "provider/composite/assembly.h"

#include "buildconfig/b2_keys.h"
#include "provider/velkor/sha256.h"
#include "support/registry_env.h"
#include "support/fake_esoui.h"
#include "support/test_support.h"

namespace velkor::composite {
namespace {

TEST(ProviderAssembly, CatalogLifetime) {
  EXPECT_EQ(CatalogTTL(std::nullopt), std::chrono::seconds(3600));
  EXPECT_EQ(CatalogTTL(120), std::chrono::seconds(120));
}

TEST(ProviderAssembly, B2CredentialsPreferTheEnvironment) {
  testing::ScopedEnv env;
  env.set("B2_ADDON_READ_KEY_ID", "env-id");
  env.set("B2_ADDON_READ_APP_KEY", std::nullopt);
  // Each half falls back on its own: the ID comes from the environment while the unset key comes
  // from the built-in value.
  auto [id, key] = buildconfig::B2AddonCredentials();
  EXPECT_EQ(id, "env-id");
  EXPECT_EQ(key, buildconfig::BuiltinB2AddonReadAppKey());
  // An empty variable counts as unset.
  env.set("B2_ADDON_READ_KEY_ID", "");
  EXPECT_EQ(buildconfig::B2AddonCredentials().first, buildconfig::BuiltinB2AddonReadKeyID());
}

// The desktop assembly end to end: both sources behind one cached composite.
TEST(ProviderAssembly, DesktopProviderJoinsESOUIAndRegistry) {
  testing::TempHome home;
  testing::ScopedEnv env;
  testing::clearRegistryEnv(env);
  testing::FakeEsoui esoui;
  esoui.addAddon({.id = "1234", .name = "Foo Bar", .author = "Someone", .version = "1.2"});
  testing::EsouiEnv esouiEnv(esoui);
  testing::FakeRegistry registry;
  testing::FakeRegistryAddon foo;
  foo.id = "foo";
  foo.name = "Foo Registry";
  foo.author = "Velkor";
  foo.category = "Utility";
  std::string zip = registry.addAddon(foo);
  env.set("VELKOR_REGISTRY_URL", registry.rootURL());

  auto p = NewDesktopProvider(std::chrono::hours(1), "", "");
  EXPECT_EQ(p->Name(), "catalog-cache");
  EXPECT_EQ(p->underlying().Name(), "composite");
  EXPECT_EQ(p->GetProviders(),
            (std::vector<domain::ProviderInfo>{{"esoui", "ESOUI", false}, {"velkor", "Velkor", false}}));

  auto found = p->Search("foo", {});
  ASSERT_OK(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].ProviderName, "esoui");  // ESOUI first, registry second
  EXPECT_EQ((*found)[1].ID, "velkor:foo");
  auto onlyRegistry = p->Search("foo", {"velkor", ""});
  ASSERT_OK(onlyRegistry);
  ASSERT_EQ(onlyRegistry->size(), 1u);
  ASSERT_OK(p->Search("bar", {}));
  // The three searches above share one download of the index, since the cached list lives for an
  // hour.
  EXPECT_EQ(registry.count("root", "index.json"), 1);

  auto bytes = p->Download("velkor:foo");
  ASSERT_OK(bytes);
  // Comparing digests keeps a failure message short, where raw archive bytes would flood it.
  EXPECT_EQ(registry::sha256Hex(*bytes), registry::sha256Hex(zip));
  auto esouiBytes = p->Download("1234");
  ASSERT_OK(esouiBytes);
  EXPECT_FALSE(esouiBytes->empty());

  auto cli = NewCLIProvider();
  // The command-line provider reports ESOUI itself, not the cache or the composite.
  EXPECT_EQ(cli->Name(), "esoui");
}

}  // namespace
}  // namespace velkor::composite
