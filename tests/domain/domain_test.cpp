/*
 * Pins down how the domain records are written to JSON and read back, and how addon titles and
 * dependency names are normalised. Records are encoded and compared as text, which also fixes the
 * field order, then decoded and compared with the original. Wrong types and numbers out of range
 * must come back as errors. The text helpers are checked with tables of input and expected output.
 */
#include "base/json.h"
#include "domain/types.h"
#include "support/test_support.h"

namespace velkor::domain {
namespace {

TEST(Domain, MetadataJsonFormAndOrder) {
  AddonMetadata m;
  m.ID = "123";
  m.Name = "Foo";
  // An unset dependency list is written as null, while the other unset optional fields, such as
  // sha256 and conflicts, do not appear at all.
  EXPECT_EQ(json::encode(m),
            R"({"id":"123","name":"Foo","author":"","version":"","description":"","category":"",)"
            R"("download_url":"","url":"","dependencies":null,"changelog_url":""})");
  // Sets the optional to an empty list, which is written as [] and so stays distinct from the null
  // of an unset one.
  m.Dependencies.emplace();
  m.SHA256 = "ab";
  m.LastUpdated = 5;
  m.Conflicts.push_back(AddonMetadata{.ID = "7"});
  m.StructuredDeps.push_back(AddonDependency{.Name = "LibA", .Optional = true});
  std::string s = json::encode(m);
  EXPECT_NE(s.find(R"("dependencies":[])"), std::string::npos);
  EXPECT_NE(s.find(R"("structured_deps":[{"name":"LibA","optional":true}])"), std::string::npos);
  EXPECT_NE(s.find(R"("sha256":"ab")"), std::string::npos);
  EXPECT_NE(s.find(R"("last_updated":5)"), std::string::npos);
  auto back = json::decode<AddonMetadata>(s);
  ASSERT_OK(back);
  // The round trip also covers the conflict with id 7, which the text searches above do not look
  // for.
  EXPECT_EQ(*back, m);
}

TEST(Domain, AddonJsonAndLoadMetrics) {
  Addon a;
  a.Status = std::string(status::Installed);
  // A status of Installed does not by itself make an addon enabled.
  EXPECT_EQ(json::encode(json::Json(a)["is_enabled"]), "false");
  EXPECT_FALSE(json::Json(a).contains("load_metrics"));
  EXPECT_FALSE(json::Json(a).contains("manifest_name"));
  a.LoadMetrics = LoadMetrics{.FolderSizeBytes = 10, .ImpactLevel = "Low", .MeasuredLoadMs = 0};
  json::Json j = a;
  ASSERT_TRUE(j.contains("load_metrics"));
  EXPECT_FALSE(j["load_metrics"].contains("measured_load_ms"));  // a measured 0 is left out
  a.LoadMetrics->MeasuredLoadMs = 12;
  EXPECT_EQ(json::Json(a)["load_metrics"]["measured_load_ms"], 12);
  auto back = json::decode<Addon>(json::encode(a));
  ASSERT_OK(back);
  EXPECT_EQ(*back, a);
}

TEST(Domain, GraphAndCollisionLists) {
  DependencyGraph g;
  // An empty map of nodes is written as {}, but an unset list of orphans as null.
  EXPECT_EQ(json::encode(g), R"({"nodes":{},"orphans":null})");
  g.Orphans.emplace();
  g.Nodes["LibA"].DependentDirs = std::vector<std::string>{"Foo"};
  auto back = json::decode<DependencyGraph>(json::encode(g));
  ASSERT_OK(back);
  EXPECT_EQ(*back, g);
  // Unset callers stay in the output as null, whereas the empty last field of the log entry below
  // is dropped.
  EXPECT_EQ(json::encode(HookCollision{"ZO_X", "pre", std::nullopt}),
            R"({"target":"ZO_X","type":"pre","callers":null})");
  EXPECT_EQ(json::encode(ErrorLogEntry{"boom", 1, 2, ""}), R"({"message":"boom","timestamp":1,"count":2})");
}

// A record read from JSON must be an object: a metadata file holding a list,
// a number or a text is not a readable record (null still reads as empty).
TEST(Domain, RecordOfWrongTypeIsADecodingError) {
  // The last two texts are objects with a wrong type one level down, so the check has to reach
  // nested records too.
  for (const char* text : {"[]", "5", "\"x\"", "true", R"({"metadata":[]})", R"({"load_metrics":"x"})"}) {
    auto r = json::decode<Addon>(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_TRUE(r.error().is(ErrorKind::Parse)) << text;
    }
  }
  EXPECT_FALSE(json::decode<AddonMetadata>(R"({"structured_deps":[1]})").has_value());
  EXPECT_FALSE(json::decode<DependencyGraph>(R"({"nodes":{"A":7}})").has_value());
  EXPECT_OK(json::decode<AddonMetadata>("{}"));

  // Numbers an integer field cannot hold are decoding errors, never wrapped
  // or converted without a defined result.
  for (const char* text : {R"({"install_date":170000000000000000000})", R"({"install_date":1e300})",
                           R"({"install_date":-1e19})", R"({"install_date":18446744073709551615})"}) {
    auto r = json::decode<AddonMetadata>(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_NE(r.error().message().find("out of range"), std::string::npos) << r.error().message();
    }
  }
  // Both limits of the type are accepted. A fraction is cut off, so 1700000000.75 gives
  // 1700000000, and a number in exponent form is taken if it is in range.
  for (const auto& [text, want] : std::vector<std::pair<const char*, int64_t>>{
           {R"({"install_date":9223372036854775807})", INT64_MAX},
           {R"({"install_date":-9223372036854775808})", INT64_MIN},
           {R"({"install_date":1700000000.75})", 1700000000},
           {R"({"install_date":-9.2e18})", -9200000000000000000}}) {
    auto r = json::decode<AddonMetadata>(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(r->InstallDate, want) << text;
  }
  EXPECT_OK(json::decode<AddonMetadata>("null"));
  EXPECT_OK(json::decode<Addon>(R"({"metadata":null,"load_metrics":null})"));
}

TEST(Domain, CleanString) {
  // A colour code needs six hex digits, so "|c12345Name" stays as it is. Removing a code also
  // tidies the space around it: "Red", an icon and "Title" end up one space apart. Text without
  // codes keeps its outer spaces.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"|cFFD700Gold|r and |CffffffWhite", "Gold and White"},
      {"|C00FF00Name|R", "Name"},
      {"|c12345Name", "|c12345Name"},
      {"a | b", "a | b"},
      {"  keep  ", "  keep  "},
      {"Accurate World Map |t32:32:AccurateWorldMap/misc/map.dds|t", "Accurate World Map"},
      {"|t32:32:esoui/art/dog.dds|t@tinydog", "@tinydog"},
      {"Intro|u1:800::|u text", "Intro text"},
      {"|cff0000Red|r |T16:16:x.dds|t Title", "Red Title"},
      {"See |H1:item:1234|hSword|h now", "See Sword now"},
      {"a |t broken", "a |t broken"},  // an unclosed code is left alone
  };
  for (const auto& c : cases) EXPECT_EQ(CleanString(c.in), c.out) << c.in;
}

// Names are lowercased and lose one trailing dash with a number. "LibFoo-1.2-3" loses just "-3",
// "1.0b" is no number because of its letter, and "Lib-" has nothing after the dash to remove.
TEST(Domain, NormalizeDependencyName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"LibAddonMenu-2.0", "libaddonmenu"}, {"libaddonmenu", "libaddonmenu"}, {"LibFoo-1.2-3", "libfoo-1.2"},
      {"LibFoo", "libfoo"},                 {"LibFoo-1.0b", "libfoo-1.0b"},   {"Lib-", "lib-"},
      {"LibStub-12", "libstub"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDependencyName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velkor::domain
