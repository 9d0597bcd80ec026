/*
 * Reads the error reporter's SavedVariables file line by line and collects one log entry per
 * braced block that has a message. The file is not parsed as Lua: field patterns pick out single
 * lines, and the suspected addon is derived from the paths in the message.
 */
#include <re2/re2.h>

#include <charconv>
#include <filesystem>
#include <fstream>

#include "manager/diagnostics.h"
#include "manager/savedvars_lines.h"

namespace velkor::manager {

std::string unescapeLuaString(std::string_view s) {
  std::string out(s);
  // Builds a new string and continues behind each match, so inserted text is not searched again in
  // the same pass: four backslashes become two, not one.
  auto replaceAll = [&out](std::string_view from, std::string_view to) {
    std::string r;
    size_t pos = 0;
    for (;;) {
      size_t at = out.find(from, pos);
      if (at == std::string::npos) break;
      r.append(out, pos, at - pos);
      r.append(to);
      pos = at + from.size();
    }
    r.append(out, pos, std::string::npos);
    out = std::move(r);
  };
  replaceAll("\\\"", "\"");
  replaceAll("\\n", "\n");
  replaceAll("\\t", "\t");
  replaceAll("\\\\", "\\");
  return out;
}

std::string suspectedAddonFromPath(std::string_view message) {
  // Takes the folder after the first "addons/" in any letter case: "user:/AddOns/LibFoo/main.lua"
  // gives "LibFoo". The name must be followed by a slash.
  static const RE2 addonPathRegex("(?i)addons/([^/]+)/");
  std::string name;
  if (RE2::PartialMatch(message, addonPathRegex, &name)) return name;
  return "";
}

Result<std::optional<std::vector<domain::ErrorLogEntry>>> ParseReporterSavedVars(const std::string& dir) {
  auto path = (std::filesystem::path(dir) / kReporterFile).string();
  SavedVarsLines lines;
  if (auto r = lines.open(path); !r) return std::unexpected(r.error());
  const RE2 message(fieldPattern("message", FieldKind::EscapedString));
  const RE2 timestamp(fieldPattern("timestamp", FieldKind::Number));
  const RE2 count(fieldPattern("count", FieldKind::Number));

  // Stays absent until the first entry is stored, so a file without errors gives no list instead
  // of an empty one.
  std::optional<std::vector<domain::ErrorLogEntry>> out;
  bool inEntry = false;
  domain::ErrorLogEntry cur;
  std::string_view line;
  // Lines arrive trimmed, which is why the braces can be compared exactly. An overlong line ends
  // the loop like the end of the file, and the entries found so far are returned.
  while (lines.next(line)) {
    if (line == "{") {
      // Every opening brace starts afresh, so enclosing tables, which also open with one, leave
      // nothing behind in the entry nested inside them.
      cur = {};
      inEntry = true;
      continue;
    }
    if (line == "}" || line == "},") {
      // A block without a message is dropped. This also covers the closing braces of enclosing
      // tables, for which inEntry is already false.
      if (inEntry && !cur.Message.empty()) {
        cur.SuspectedAddon = suspectedAddonFromPath(cur.Message);
        if (!out) out.emplace();
        out->push_back(cur);
      }
      inEntry = false;
      continue;
    }
    if (!inEntry) continue;
    std::string value;
    if (RE2::PartialMatch(line, message, &value)) {
      cur.Message = unescapeLuaString(value);
    } else if (RE2::PartialMatch(line, timestamp, &value)) {
      cur.Timestamp = parseInt64(value);
    } else if (RE2::PartialMatch(line, count, &value)) {
      cur.Count = parseInt64(value);
    }
  }
  return out;
}

}  // namespace velkor::manager
