/*
 * Checks the comparison of ESOUI version strings, first as the yes-or-no answer of IsNewerVersion
 * and then step by step. The steps are cleaning the text, padding it to a semantic version,
 * testing whether that is valid, and comparing either by semantic precedence or by the runs of
 * digits. The helper tests explain results in the first table that look odd on their own.
 */
#include <gtest/gtest.h>

#include "provider/esoui/version.h"

namespace velkor::esoui {
namespace {

// `newer` is the expected answer for `remote` measured against `installed`; equal versions expect
// false.
struct VersionCase {
  const char* remote;
  const char* installed;
  bool newer;
};

TEST(IsNewerVersion, WorkedTableAndEdgeCases) {
  // Some rows rest on digit runs: "1.02" reads as 1, 2 and beats 1, 1, while "1.2b" and "1.2a"
  // both read as 1, 2 and tie. An empty remote is not newer, but anything numbered here beats an
  // empty installed version.
  const VersionCase cases[] = {
      // The worked table.
      {"1.0", "1", false},
      {"Version: v2.1.0", "2.1", false},
      {"2.10", "2.9", true},
      {"1.0.0", "1.0.0-beta", true},
      {"1.0.0-beta", "1.0.0", false},
      {"1.2.3.4", "1.2.3.3", true},
      {"r35", "r34", true},
      {"1.02", "1.1", true},
      {"1.2b", "1.2a", false},
      {"", "1.0", false},
      {"3", "", true},
      // Dotted pre-releases have four parts and compare by their numbers.
      {"1.2.3-rc.2", "1.2.3-rc.1", true},
      {"1.2.3", "1.2.3-rc.1", false},
      // Build metadata never makes a version newer.
      {"1.2.3+b2", "1.2.3+b1", false},
      // Semantic precedence of pre-releases.
      {"1.0.0-beta", "1.0.0-alpha", true},
      {"1.0.0-alpha", "1.0.0-beta", false},
      {"1.0.0-2", "1.0.0-10", false},
      {"1.0.0-10", "1.0.0-2", true},
      {"1.0.0-a", "1.0.0-9", true},
      {"1.0.0-beta-2", "1.0.0-beta", true},
      // Plain releases.
      {"2.0", "1.9.9", true},
      {"1.9.9", "2.0", false},
      {"10", "9", true},
      {"v1.5", "1.4", true},
      {"  version: 1.4.0 ", "1.4", false},
      // White space beyond ASCII is trimmed as well.
      {"1.0.0\u00a0", "1.0.0-beta", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.remote, c.installed), c.newer)
        << "remote \"" << c.remote << "\" installed \"" << c.installed << "\"";
  }
}

TEST(CleanVersionString, Steps) {
  // "  version: v1.4.0 " loses its white space, the label, the "v" and the trailing ".0", leaving
  // "1.4". The small "v" goes before the capital one, so "vV2" becomes "2" but "Vv2" stops at
  // "v2". Trailing ".0" is removed repeatedly, yet "1.00" stays because it does not end in ".0".
  const std::pair<const char*, const char*> cases[] = {
      {"  version: v1.4.0 ", "1.4"},
      {"Version: v2.1.0", "2.1"},
      {"Version: version: 3", "3"},
      {"Vv2", "v2"},
      {"\u00a0version: v1.4.0\u2009", "1.4"},
      {"vV2", "2"},
      {"0.0", "0"},
      {".0", ""},
      {"1.0.0", "1"},
      {"2.10.0", "2.10"},
      {"1.00", "1.00"},
      {"VERSION: 1", "ERSION: 1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanVersionString(in), want) << in;
}

TEST(NormalizeVersion, PadsToThreeParts) {
  EXPECT_EQ(normalizeVersion("1"), "v1.0.0");
  EXPECT_EQ(normalizeVersion("2.10"), "v2.10.0");
  EXPECT_EQ(normalizeVersion(" v3.1.4 "), "v3.1.4");
  EXPECT_EQ(normalizeVersion("1.2.3.4"), "v1.2.3");
  // The result is not a valid semantic version, as the validity table below confirms.
  EXPECT_EQ(normalizeVersion(""), "v.0.0");
}

TEST(NumericParts, RunsOfDigits) {
  EXPECT_EQ(getNumericParts("1.2.3"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(getNumericParts("r12b7"), (std::vector<int64_t>{12, 7}));
  EXPECT_EQ(getNumericParts("beta"), (std::vector<int64_t>{}));
  EXPECT_EQ(getNumericParts("é1ü22"), (std::vector<int64_t>{1, 22}));
  EXPECT_EQ(getNumericParts("007"), (std::vector<int64_t>{7}));
  // Missing parts count as zero, so the shorter list loses only to a later part above zero.
  EXPECT_EQ(compareNumericParts("1.2", "1.2.0.0"), 0);
  EXPECT_EQ(compareNumericParts("1.2", "1.2.0.1"), -1);
  EXPECT_EQ(compareNumericParts("r10", "r9"), 1);
  EXPECT_EQ(compareNumericParts("", ""), 0);
}

TEST(Semver, Validity) {
  // A leading zero is refused in the three main numbers and in a numeric pre-release part, but
  // allowed in build metadata such as "+build.01".
  const std::pair<const char*, bool> cases[] = {
      {"v1.0.0", true},          {"v0.0.0", true},           {"v10.20.30", true},
      {"v1.0.0-alpha", true},    {"v1.0.0-alpha.1", true},   {"v1.0.0-0.3.7", true},
      {"v1.0.0-x-y-z.--", true}, {"v1.0.0+build.01", true},  {"v1.0.0-rc.1+b.2", true},
      {"1.0.0", false},          {"v1.0", false},            {"v01.0.0", false},
      {"v1.02.0", false},        {"v1.0.0-01", false},       {"v1.0.0-", false},
      {"v1.0.0-a..b", false},    {"v1.0.0+", false},         {"v1.0.0-a_b", false},
      {"vr35.0.0", false},       {"v.0.0", false},           {"v1.0.0.0", false},
  };
  for (const auto& [v, ok] : cases) EXPECT_EQ(isValidSemver(v), ok) << v;
}

TEST(Semver, PrecedenceChain) {
  // The ordering example of Semantic Versioning 2.0.0, each lower than the next.
  const char* chain[] = {"v1.0.0-alpha",  "v1.0.0-alpha.1", "v1.0.0-alpha.beta", "v1.0.0-beta",
                         "v1.0.0-beta.2", "v1.0.0-beta.11", "v1.0.0-rc.1",       "v1.0.0",
                         "v1.0.1",        "v1.1.0",         "v2.0.0",            "v10.0.0"};
  const size_t n = std::size(chain);
  // Compares each pair in both directions and each entry with itself, so a wrong sign or a false
  // tie shows up too.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compareSemver(chain[i], chain[j]), want) << chain[i] << " vs " << chain[j];
    }
  }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compareSemver("v1.0.0+a", "v1.0.0+b"), 0);
}

}  // namespace
}  // namespace velkor::esoui
