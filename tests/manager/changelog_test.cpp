// Change-log sections and the entries an update brings, against the table of
// cases the desktop page's tests read as well, so both split alike.
#include "manager/changelog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velkor::manager {
namespace {

// Reads the shared table afresh for each test. If the file can't be opened the text is empty and
// parse throws, so the test fails instead of passing with no cases.
nlohmann::json cases() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/apps/desktop/frontend/src/lib/changelog_cases.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(Changelog, VersionHeadings) {
  // Held in a variable because the loop's references point into it; looping over
  // cases()["headings"] directly could leave them dangling.
  const nlohmann::json all = cases();
  for (const auto& c : all["headings"]) {
    const std::string line = c[0];
    auto got = VersionHeading(line);
    // A null in the second place marks a line that must not be taken for a heading.
    if (c[1].is_null()) {
      EXPECT_FALSE(got) << line << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<none>"), c[1].get<std::string>()) << line;
    }
  }
}

TEST(Changelog, SplitsIntoSections) {
  const nlohmann::json all = cases();
  for (const auto& c : all["splits"]) {
    std::vector<ChangelogSection> want;
    for (const auto& s : c["sections"]) want.push_back({s["title"], s["version"], s["body"]});
    EXPECT_EQ(SplitChangelog(c["text"].get<std::string>()), want) << c["text"];
  }
}

TEST(Changelog, ChangesFromTheInstalledVersionToTheNewOne) {
  const nlohmann::json all = cases();
  for (const auto& c : all["changes"]) {
    std::vector<std::string> got;
    for (const auto& s : ChangesBetween(c["text"].get<std::string>(), c["installed"].get<std::string>(),
                                        c["latest"].get<std::string>())) {
      // Only the versions are compared, but in order, so a wrong sequence fails too.
      got.push_back(s.Version);
    }
    EXPECT_EQ(got, c["versions"].get<std::vector<std::string>>()) << c["about"];
  }
}

TEST(Changelog, PlainTextForTheTerminal) {
  // Each [*] becomes a dash and one space, whether or not a space followed it. Other tags vanish,
  // their text stays, and the outer line breaks are trimmed.
  EXPECT_EQ(PlainChangelogText("\n[list]\n[*]fixed [i]menus[/i]\n[*] [b]new[/b] option\n[/list]\n"),
            "- fixed menus\n- new option");
}

}  // namespace
}  // namespace velkor::manager
