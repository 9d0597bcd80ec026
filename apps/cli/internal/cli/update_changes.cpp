/*
 * Shows, for each update, the change-log sections found between the installed and the available
 * version. A first pass gathers one entry per update, asking the manager for a log only when the
 * metadata carries none. A second pass renders the entries, either as indented text or as rows and
 * a JSON array handed to Runtime::Print. An unreadable log does not stop the run: its message
 * stays with the entry and the invocation is marked as failed.
 */
#include "cli/update_changes.h"

#include <fmt/format.h>

#include <ostream>

#include "cli/commands.h"
#include "cli/yaml_form.h"
#include "manager/changelog.h"

namespace velkor::cli {

namespace {

struct UpdateChanges {
  // Points into the caller's `updates`, so an entry must not outlive that vector.
  const domain::AddonMetadata* update = nullptr;
  std::string installedVersion;
  std::vector<manager::ChangelogSection> sections;
  std::string error;  // the change log could not be read
};

// With two spaces as `by`, "a\nb" becomes "  a\n  b". An empty text would still yield the bare
// prefix, which is why the caller tests for it first.
std::string indent(const std::string& text, const std::string& by) {
  std::string out = by;
  for (char c : text) {
    out += c;
    if (c == '\n') out += by;
  }
  return out;
}

}  // namespace

Result<void> printUpdateChanges(Runtime& rt, manager::AddonManager& am, const std::vector<domain::Addon>& installed,
                                const std::vector<domain::AddonMetadata>& updates) {
  std::vector<UpdateChanges> all;
  for (const auto& u : updates) {
    UpdateChanges c;
    c.update = &u;
    // Without a matching ID the version stays empty: the table shows "?", the other forms an empty
    // value.
    for (const auto& a : installed) {
      if (a.Metadata.ID == u.ID) {
        c.installedVersion = a.Metadata.Version;
        break;
      }
    }
    std::string log = u.ChangeLog;
    if (log.empty()) {
      auto got = am.GetChangeLog(u.ID);
      if (got) {
        log = *got;
      } else {
        c.error = got.error().message();
        rt.markFailed();
      }
    }
    c.sections = manager::ChangesBetween(log, c.installedVersion, u.Version);
    all.push_back(std::move(c));
  }

  const std::string output = rt.output();
  // Every other value, including an unknown one, is left to rt.Print below.
  if (output.empty() || output == "table") {
    std::ostream& out = rt.out();
    for (size_t i = 0; i < all.size(); ++i) {
      const auto& c = all[i];
      if (i > 0) out << "\n";
      out << fmt::format("{}  {} -> {}  ({})\n", c.update->Name,
                         c.installedVersion.empty() ? "?" : c.installedVersion, c.update->Version, c.update->ID);
      if (!c.error.empty()) {
        out << fmt::format("  Could not read the change log: {}\n", c.error);
      } else if (c.sections.empty()) {
        out << "  No change-log entries for these versions.\n";
      }
      for (const auto& s : c.sections) {
        out << "  " << s.Title << "\n";
        std::string text = manager::PlainChangelogText(s.Body);
        if (!text.empty()) out << indent(text, "    ") << "\n";
      }
    }
    return {};
  }

  json::Json form = json::Json::array();
  std::vector<Row> rows;
  for (const auto& c : all) {
    json::Json j(*c.update);
    j["installed_version"] = c.installedVersion;
    json::Json changes = json::Json::array();
    std::string versions;
    for (const auto& s : c.sections) {
      changes.push_back({{"version", s.Version}, {"title", s.Title}, {"text", manager::PlainChangelogText(s.Body)}});
      // Sections "2.1" and "2.0", in that order, give "2.1 2.0".
      versions += (versions.empty() ? "" : " ") + s.Version;
    }
    j["changes"] = changes;
    if (!c.error.empty()) j["changes_error"] = c.error;
    form.push_back(j);
    rows.push_back({c.update->Name, c.installedVersion, c.update->Version, c.update->ID, versions});
  }
  // Both lambdas refer to the local `form`, so they are valid only until this function returns.
  PrintData data{[&form] { return form; }, [&form] { return yamlKeysFromJson(form); }};
  return rt.Print(data, {"NAME", "INSTALLED VERSION", "AVAILABLE VERSION", "ID", "CHANGES"}, rows);
}

}  // namespace velkor::cli
