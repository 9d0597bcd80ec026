#include <gtest/gtest.h>

#include "updater/version.h"

namespace velkor::updater {
namespace {

TEST(CompareVersions, SemanticVersioningPrecedenceWithOrWithoutV) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"v0.39.0", "0.38.0", 1},  // one minor step higher, written with "v"
      {"0.38.0", "v0.38.0", 0},  // the "v" does not matter
      {"0.38.0", "0.38.0", 0},
      {"0.38.1", "0.38.0", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},  // numbers, not text
      {"0.38.0-rc.1", "0.38.0", -1},  // a pre-release ranks below its release
      {"0.39.0-rc.1", "0.38.0", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},  // the precedence example of the standard
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0+build.7", "1.0.0", 0},  // build metadata is ignored
      {"garbage", "0.1.0", -1},       // invalid ranks below every valid version
      {"0.0.1", "not-a-version", 1},
      {"garbage", "nonsense", 0},  // two invalid texts rank equal
      {"dev", "0.38.0", -1},
      {"", "0.0.0", -1},
      {"0.39", "0.38.0", -1},     // two parts are not a semantic version
      {"V0.39.0", "0.38.0", -1},  // only a lower-case "v" is a prefix
      {"vv1.0.0", "0.1.0", -1},   // a text starting with "v" gets no second one
      {"01.0.0", "0.1.0", -1},    // leading zeros are invalid
      {"1.0.0-01", "0.1.0", -1},
      {" 1.0.0", "0.1.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    EXPECT_EQ(IsNewerAppVersion(c.a, c.b), c.want > 0) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace velkor::updater
