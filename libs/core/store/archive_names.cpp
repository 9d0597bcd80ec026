#include "store/archive_names.h"

#include <algorithm>

namespace velkor::store {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool isPortableName(std::string_view part) {
  if (part.empty()) return false;
  // Windows drops a final dot or space (so "A." and "A" are one file), and
  // "name:stream" writes into an alternate data stream of "name".
  if (part.back() == '.' || part.back() == ' ') return part == "." || part == "..";
  if (part.find(':') != std::string_view::npos) return false;
  // The device names, with or without an extension ("NUL.txt" is NUL too).
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string up;
  for (char c : base) up.push_back(upper(c));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto d : kDevices) {
    if (up == d) return false;
  }
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9') return false;
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3 in UTF-8).
  if (up.size() == 5 && (up.starts_with("COM") || up.starts_with("LPT")) && static_cast<unsigned char>(up[3]) == 0xC2 &&
      (static_cast<unsigned char>(up[4]) == 0xB9 || static_cast<unsigned char>(up[4]) == 0xB2 ||
       static_cast<unsigned char>(up[4]) == 0xB3)) {
    return false;
  }
  return true;
}

std::string windowsNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "\".\" and \"..\" name folders";
  for (unsigned char c : name) {
    if (c < 0x20) return "it holds a control character";
  }
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos) {
    return "it holds one of the characters < > : \" | ? *, which Windows does not allow in names";
  }
  if (name.back() == '.' || name.back() == ' ') return "it ends in a dot or a space, which Windows drops";
  if (!isPortableName(name)) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    return "\"" + std::string(base) + "\" is a device name on Windows";
  }
  return "";
}

std::string EntryPath::rel() const {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  return out;
}

std::optional<EntryPath> normalizeEntryName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  EntryPath out;
  out.isDir = name.back() == '/' || name.back() == '\\';
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.parts.empty()) return std::nullopt;
      out.parts.pop_back();
      continue;
    }
    // A name Windows cannot hold as it is: refused on every system, so an
    // archive installs the same everywhere.
    if (!isPortableName(part)) return std::nullopt;
    out.parts.emplace_back(part);
  }
  // "A/." and "A/.." name folders, whatever the last character says.
  std::string_view last = name.substr(name.find_last_of("/\\") == std::string_view::npos
                                          ? 0
                                          : name.find_last_of("/\\") + 1);
  if (last == "." || last == "..") out.isDir = true;
  if (out.parts.empty() && !out.isDir) return std::nullopt;
  // "X/../C:/y" reaches a drive letter too, once resolved (and Windows reads
  // "C:y" as a path on drive C).
  if (!out.parts.empty() && out.parts.front().size() >= 2 && out.parts.front()[1] == ':') return std::nullopt;
  return out;
}

std::vector<std::string> topLevelNames(const std::vector<EntryPath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p.parts.empty()) continue;
    if (std::find(out.begin(), out.end(), p.parts.front()) == out.end()) out.push_back(p.parts.front());
  }
  return out;
}

}  // namespace velkor::store
