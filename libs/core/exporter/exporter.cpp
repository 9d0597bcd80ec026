/*
 * Turns an optional list of addons into JSON or CSV text held in one string; nothing is written to
 * disk here. GetExporter picks the exporter for a format name. The CSV side sends the header and
 * then one row per addon through appendCSVRecord, which asks fieldNeedsQuotes about each field. An
 * absent list gives JSON null, but in CSV just the header record.
 */
#include "exporter/exporter.h"

#include <fmt/format.h>

#include "base/json.h"

namespace velkor::exporter {
namespace {

// White space as Unicode defines it (Zs, plus the C0/C1 spacing controls).
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The first code point of a UTF-8 text; malformed bytes give U+FFFD.
char32_t firstCodePoint(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs at least one byte; fieldNeedsQuotes returns early on an empty field for this reason.
  unsigned char c = b(0);
  if (c < 0x80) return c;
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only start overlong forms, so they are refused. Example: C2 A0
  // gives (2 << 6) | 0x20 = 0xA0, the no-break space.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(1)) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Refuses overlong forms and the surrogate range, neither of which is valid in UTF-8.
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? cp : 0xFFFD;
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return cp >= 0x10000 && cp <= 0x10FFFF ? cp : 0xFFFD;
  }
  return 0xFFFD;
}

bool fieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return isUnicodeSpace(firstCodePoint(field));
}

// An absent list and an empty one both give an empty field, so CSV does not keep them apart.
std::string joinDependencies(const std::optional<std::vector<std::string>>& deps) {
  std::string out;
  if (!deps) return out;
  for (size_t i = 0; i < deps->size(); ++i) {
    if (i > 0) out += "; ";
    out += (*deps)[i];
  }
  return out;
}

}  // namespace

void appendCSVRecord(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& f = fields[i];
    if (!fieldNeedsQuotes(f)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      // Example: a"b is written as "a""b".
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

Result<std::string> JSONExporter::Export(const std::optional<std::vector<domain::Addon>>& addons) const {
  try {
    json::Json j = nullptr;
    if (addons) {
      // Starting from an array makes a present but empty list come out as [] instead of null.
      j = json::Json::array();
      for (const auto& a : *addons) j.push_back(a);
    }
    return json::dump(j, 2);
  } catch (const std::exception& e) {
    return fail(std::string("failed to encode addon list: ") + e.what());
  }
}

Result<std::string> CSVExporter::Export(const std::optional<std::vector<domain::Addon>>& addons) const {
  std::string out;
  appendCSVRecord(out, std::vector<std::string>(std::begin(CSVColumns), std::end(CSVColumns)));
  if (!addons) return out;
  for (const auto& a : *addons) {
    // The order must match CSVColumns, since nothing ties a value to its header name but its
    // position.
    appendCSVRecord(out, {a.Metadata.Name, a.Metadata.Author, a.Metadata.Version, a.Status, a.InstalledPath,
                          a.Metadata.ID, joinDependencies(a.Metadata.Dependencies),
                          a.Metadata.Ignored ? "true" : "false"});
  }
  return out;
}

Result<std::unique_ptr<Exporter>> GetExporter(std::string_view format) {
  if (format == FormatCSV) return std::make_unique<CSVExporter>();
  if (format == FormatJSON) return std::make_unique<JSONExporter>();
  return fail(fmt::format("unsupported export format: {}", format), ErrorKind::Unsupported);
}

}  // namespace velkor::exporter
