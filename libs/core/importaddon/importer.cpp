/*
 * Reads addon lists from JSON or CSV text into domain::Addon records. GetImporter chooses the
 * importer by file extension alone and never opens the file; Import then works on data the caller
 * has loaded. The JSON side parses, checks the array's items and leaves the rest to the record
 * decoder. The CSV side maps header names to column numbers and then fills one addon from each
 * record that CSVReader returns.
 */
#include "importaddon/importer.h"

#include <fmt/format.h>

#include <map>

#include "base/json.h"
#include "base/text.h"
#include "base/unicode.h"
#include "importaddon/csv_reader.h"

namespace velkor::importaddon {
namespace {

// The range ends at U+200A, so the zero width space U+200B does not count as white space.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at `i` (one byte for malformed input).
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  // Stays 1 for malformed input, which lets a caller step on by len without getting stuck.
  len = 1;
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(i + 1)) {
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    len = 3;
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    len = 4;
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  return 0xFFFD;
}

// Trims Unicode white space at both ends. A byte-order mark is no white
// space, so it stays.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t len = 0;
    if (!isUnicodeSpace(decodeAt(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to find the start of the last character.
    // For x followed by E2 80 83, start goes from 3 to 1, the three bytes decode to U+2003, and
    // they are removed together.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    size_t len = 0;
    char32_t c = decodeAt(s, start, len);
    // The decoded character must end exactly at the end of the text; otherwise the tail is
    // malformed and stays.
    if (start + len != s.size() || !isUnicodeSpace(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

// Splits only at a semicolon followed by a blank: "A; B" gives A and B, while "A;B" stays one
// name. Empty text would give one empty name, so the caller tests for that first.
std::vector<std::string> splitDependencies(const std::string& s) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    size_t at = s.find("; ", from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  return parts;
}

}  // namespace

Result<std::vector<domain::Addon>> JSONImporter::Import(std::string_view data) const {
  auto j = json::parse(data);
  if (!j) return fail(j.error());
  // JSON null, which the exporter writes for an absent list, is read as an empty list.
  if (j->is_null()) return std::vector<domain::Addon>();
  // The record decoder reads fields of objects only; anything else in the
  // array would silently become an empty addon.
  if (j->is_array()) {
    for (size_t i = 0; i < j->size(); ++i) {
      const auto& item = (*j)[i];
      // Null items pass this check and go on to the decoder. The index in the message counts from
      // 0.
      if (!item.is_object() && !item.is_null()) {
        return fail(fmt::format("invalid JSON: addon record {} is a {}, not an object", i, item.type_name()),
                    ErrorKind::Parse);
      }
    }
  }
  return json::fromJson<std::vector<domain::Addon>>(*j);
}

Result<std::vector<domain::Addon>> CSVImporter::Import(std::string_view data) const {
  CSVReader reader(data);
  auto header = reader.Read();
  if (!header) return fail(header.error());
  // Blank lines are skipped by the reader, so input made up of nothing else ends here too.
  if (!header->has_value()) return fail("missing CSV header record: the input is empty", ErrorKind::Parse);

  // The transparent comparator lets the lookup below take a string_view without building a string.
  std::map<std::string, size_t, std::less<>> columns;
  for (size_t i = 0; i < (*header)->size(); ++i) {
    columns[std::string(trimSpace((**header)[i]))] = i;  // a later duplicate wins
  }
  // Columns may stand in any order, and unknown ones are ignored. Names must match in case:
  // "Version, Name" gives Version 0 and Name 1, but "name" is not found.
  auto column = [&](std::string_view name) -> std::optional<size_t> {
    auto it = columns.find(name);
    if (it == columns.end()) return std::nullopt;
    return it->second;
  };
  const auto name = column("Name"), author = column("Author"), version = column("Version"),
             status = column("Status"), path = column("Installed Path"), id = column("ESOUI ID"),
             deps = column("Dependencies"), ignored = column("Ignored");

  std::vector<domain::Addon> addons;
  while (true) {
    auto record = reader.Read();
    // The end of the input or the first unreadable record ends the list.
    if (!record || !record->has_value()) break;
    const auto& fields = **record;
    auto field = [&](const std::optional<size_t>& col) -> std::string {
      // A column missing from the header gives an empty string instead of an error.
      return col && *col < fields.size() ? fields[*col] : std::string();
    };
    domain::Addon a;
    a.Metadata.Name = field(name);
    a.Metadata.Author = field(author);
    a.Metadata.Version = field(version);
    a.Status = field(status);
    a.InstalledPath = field(path);
    a.Metadata.ID = field(id);
    // Without this test an empty cell would become a list holding one empty name.
    if (std::string d = field(deps); !d.empty()) a.Metadata.Dependencies = splitDependencies(d);
    // "TRUE" and "True" count as ignored; any other text, such as "1" or "yes", does not. Cell
    // values are not trimmed, unlike header names.
    a.Metadata.Ignored = unicode::toLower(field(ignored)) == "true";
    addons.push_back(std::move(a));
  }
  return addons;
}

Result<std::unique_ptr<Importer>> GetImporter(std::string_view filePath) {
  std::string ext;
  size_t sep = filePath.find_last_of("/\\");
  size_t dot = filePath.rfind('.');
  // A dot counts only after the last separator, and both slash kinds are separators on every
  // platform. So "backup/List.CSV" gives ".csv", while "data.v2/list" has no extension and is
  // refused as unsupported.
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    ext = unicode::toLower(filePath.substr(dot));
  }
  if (ext == ".csv") return std::make_unique<CSVImporter>();
  if (ext == ".json") return std::make_unique<JSONImporter>();
  return fail(fmt::format("unsupported import format: {}", text::quoted(ext)), ErrorKind::Unsupported);
}

}  // namespace velkor::importaddon
