/*
 * Turns a program path into the text of a desktop entry, picks the folder the entry belongs in,
 * and takes the entry's ID back out of a mimeapps.list text. Registration on Linux writes the
 * result of desktopEntry below applicationsDir; removal passes each mimeapps.list through
 * removeSchemeAssociation. Nothing here touches a file: the functions work on strings and, for the
 * folder, on two environment variables.
 */
#include "protocol/desktop_entry.h"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

namespace velkor::protocol {
namespace {

// Returns a view into the caller's text, so that text must outlive the result. A carriage return
// is stripped at the end only.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string quoteExecArgument(std::string_view path) {
  // Argument level: quoted, with the four special characters escaped; a
  // literal '%' is the field code "%%".
  std::string arg = "\"";
  // First of two passes whose order matters: a '$' becomes \$ here, and the second pass doubles
  // that backslash to \\$. The reader undoes the two levels in reverse.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      arg.push_back('\\');
      arg.push_back(c);
    } else if (c == '%') {
      arg += "%%";
    } else {
      arg.push_back(c);
    }
  }
  arg.push_back('"');
  // Value level: readers undo the string escapes before they split the
  // arguments, so these are applied last.
  std::string value;
  // Runs over the finished argument, so the backslashes added above are escaped too: one backslash
  // in the path is two after the first pass and four here.
  for (char c : arg) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case '\t': value += "\\t"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

std::string desktopEntry(const std::filesystem::path& executable) {
  // The space before %u keeps the link a separate argument from the quoted path.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velkor\n"
      "Comment=Opens velkor:// links (addon installs and shared addon lists)\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      quoteExecArgument(executable.string()), SchemeMimeType);
}

Result<std::filesystem::path> applicationsDir() {
  // An empty variable counts as unset, here and for HOME below.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0') {
    std::filesystem::path p(x);
    // Relative values are invalid by the base-directory rules and ignored.
    if (p.is_absolute()) return p / "applications";
  }
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    return std::filesystem::path(h) / ".local" / "share" / "applications";
  }
  return fail("cannot determine the applications folder: neither XDG_DATA_HOME nor HOME is set",
              ErrorKind::NotFound);
}

std::string removeSchemeAssociation(std::string_view mimeapps, std::string_view desktopID) {
  const std::string_view original = mimeapps;
  std::string out;
  std::string section;
  bool changed = false;
  while (!mimeapps.empty()) {
    size_t nl = mimeapps.find('\n');
    // The line keeps its '\n', so each round consumes at least one byte and the loop ends; a last
    // line without a line break is taken whole.
    std::string_view line = mimeapps.substr(0, nl == std::string_view::npos ? mimeapps.size() : nl + 1);
    mimeapps.remove_prefix(line.size());

    std::string_view body = line;
    std::string_view ending;
    if (body.ends_with("\r\n")) {
      ending = body.substr(body.size() - 2);
    } else if (body.ends_with('\n')) {
      ending = body.substr(body.size() - 1);
    }
    body.remove_suffix(ending.size());

    std::string_view trimmed = trimBlanks(body);
    // The header stays in force until the next one. Lines before the first header have an empty
    // section and are copied as they are.
    if (trimmed.starts_with('[')) section = std::string(trimmed);
    size_t eq = body.find('=');
    bool associationSection = section == "[Default Applications]" || section == "[Added Associations]";
    if (!associationSection || eq == std::string_view::npos || trimBlanks(body.substr(0, eq)) != SchemeMimeType) {
      out += line;
      continue;
    }

    std::vector<std::string_view> kept;
    bool found = false;
    std::string_view values = body.substr(eq + 1);
    while (true) {
      size_t semi = values.find(';');
      // Without a further ';', semi is npos and substr takes the whole rest, which is the last
      // value.
      std::string_view v = trimBlanks(values.substr(0, semi));
      if (v == desktopID) {
        found = true;
      } else if (!v.empty()) {
        // Empty values, such as the one after a trailing ';', are dropped. The views stay valid
        // because only the view `mimeapps` moves, not its buffer.
        kept.push_back(v);
      }
      if (semi == std::string_view::npos) break;
      values.remove_prefix(semi + 1);
    }
    // A line that doesn't name the ID is copied byte for byte, odd spacing included.
    if (!found) {
      out += line;
      continue;
    }
    changed = true;
    if (kept.empty()) continue;  // the line named only us
    // Rebuilds the line with its key as written and its own line ending:
    // "x-scheme-handler/velkor=a.desktop;ID" becomes "x-scheme-handler/velkor=a.desktop;" when ID
    // is removed.
    out += body.substr(0, eq + 1);
    for (auto v : kept) {
      out += v;
      out.push_back(';');
    }
    out += ending;
  }
  return changed ? out : std::string(original);
}

}  // namespace velkor::protocol
