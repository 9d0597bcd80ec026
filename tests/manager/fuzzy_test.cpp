/*
 * Pins down, by tables of input and result, how addon titles are cut into tokens, scored against
 * each other and turned into search queries.
 */
#include "manager/fuzzy.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

using Strings = std::vector<std::string>;

// A final s is dropped, but not from the three-letter bus; class becomes clas.
TEST(Fuzzy, NormalizeTokens) {
  struct Case {
    const char* in;
    Strings want;
  } cases[] = {
      {"Map Pins (Lost)", {"map", "pin", "lost"}},
      {"bus", {"bus"}},
      {"Dungeons class", {"dungeon", "clas"}},
      {"LibAddonMenu-2.0", {"libaddonmenu", "2", "0"}},
      {"  --  ", {}},
      {"Größe ÜBER_alles", {"größe", "über", "alle"}},
      {"日本語 addon", {"日本語", "addon"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeTokens(c.in), c.want) << c.in;
}

// The ratio is 2pr / (p + r), with p and r the hits over each side's token count. Repeated search
// tokens each count, so Map Map against Map has p = 1 and r = 2, giving 4/3, above 1.
TEST(Fuzzy, Ratio) {
  struct Case {
    const char* search;
    const char* result;
    double want;
  } cases[] = {
      {"Map Pins", "Map Pins", 1.0},
      {"Map Pins", "Lost Treasure", 0.0},
      {"", "Map Pins", 0.0},
      {"!!!", "Map Pins", 0.0},
      {"Map Pins", "Map Pins Extended", 0.8},
      {"Map Map", "Map", 4.0 / 3.0},
      {"map pins", "MAP PIN", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(getFuzzyMatchRatio(c.search, c.result), c.want) << c.search;
}

// A split needs a lower-case letter before the capital, so HUDTracker stays whole.
TEST(Fuzzy, SplitCamelCase) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"MyAddonName", "My Addon Name"},
      {"HUDTracker", "HUDTracker"},
      {"lowercase", "lowercase"},
      {"FooÄrger", "Foo Ärger"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCamelCase(c.in), c.want) << c.in;
}

// The title itself comes first. The word by is cut even at the end of Hobby.
TEST(Fuzzy, CleanAndGenerateQueries) {
  struct Case {
    const char* title;
    const char* version;
    Strings want;
  } cases[] = {
      {"Foobar - 1.2.3", "1.2.3", {"Foobar - 1.2.3", "Foobar 1.2.3", "Foobar"}},
      {"Foo 1.2.3", "1.2.3", {"Foo 1.2.3"}},
      {"Hobby Tools", "", {"Hobby Tools", "Hob Tools"}},
      {"[Lib] Thing (beta)", "", {"[Lib] Thing (beta)", "Lib  Thing  beta"}},
      {"Gear for Tanks", "2", {"Gear for Tanks", "Gear Tanks"}},
      {"Plain", "", {"Plain"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAndGenerateQueries(c.title, c.version), c.want) << c.title;
}

}  // namespace
}  // namespace velkor::manager
