// A change log in the ESOUI site's bracket mark-up, split into one section
// per version, and the sections an update brings. Authors write a version
// heading on a line of its own ("2.0 r43", "[b]v1.4.2[/b] (2024-03-01)",
// "Version 3.1 - 12/05/2023"); what comes before the first heading is the
// overview. The desktop page splits change logs by the same rules
// (apps/desktop/frontend/src/lib/changelog.ts); both are tested against one
// table of cases (changelog_cases.json beside it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::manager {

struct ChangelogSection {
  std::string Title;    // "Overview", or the heading without mark-up
  std::string Version;  // the version a heading names; empty for the overview
  std::string Body;     // the section's text, still in mark-up
  bool operator==(const ChangelogSection&) const = default;
};

// The version a line announces, or nothing when it is not a heading.
std::optional<std::string> VersionHeading(std::string_view line);

// The sections in the order of the text; empty for an empty text.
std::vector<ChangelogSection> SplitChangelog(std::string_view text);

// The version sections of `text` that an update from `installed` to `latest`
// brings: versions above the installed one and not above the new one,
// compared by their numbers (2.0 r44 is above 2.0 r43; 1.2 equals 1.2.0), in
// the order of the text.
std::vector<ChangelogSection> ChangesBetween(std::string_view text, std::string_view installed,
                                             std::string_view latest);

// The section's body as plain text for a terminal: mark-up tags dropped,
// list items as "- ", blank lines at the ends removed.
std::string PlainChangelogText(std::string_view body);

}  // namespace velkor::manager
