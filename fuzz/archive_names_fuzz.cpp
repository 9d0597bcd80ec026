// Fuzz target: archive entry names. The input is a list of names, one a
// line. Every name the normaliser accepts must stay inside the target folder
// (checked against the standard library's lexical normalisation), read the
// same when its normal form is read again, and have clean elements; every
// name that climbs out must be refused; the top-level names must be exactly
// the first elements of the accepted paths, once each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/archive_names.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Whether the name, read the plain way ("\" as "/"), ends outside "root".
bool climbsOut(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::filesystem::path p = (std::filesystem::path("root") / name).lexically_normal();
  std::string s = p.generic_string();
  return !(s == "root" || s == "root/" || s.starts_with("root/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<velkor::store::EntryPath> accepted;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view name = input.substr(start, end - start);
    start = end + 1;

    auto p = velkor::store::normalizeEntryName(name);
    bool absolute = !name.empty() && (name.front() == '/' || name.front() == '\\');
    bool drive = name.size() >= 2 && name[1] == ':';
    bool nul = name.find('\0') != std::string_view::npos;
    if (!p) continue;
    check(!name.empty() && !absolute && !drive && !nul);
    check(!climbsOut(std::string(name)));
    check(!p->parts.empty() || p->isDir);
    for (const auto& part : p->parts) {
      check(!part.empty() && part != "." && part != "..");
      check(part.find('/') == std::string::npos && part.find('\\') == std::string::npos);
    }
    // The normal form reads as itself.
    if (!p->parts.empty()) {
      auto again = velkor::store::normalizeEntryName(p->rel() + (p->isDir ? "/" : ""));
      check(again && again->parts == p->parts && again->isDir == p->isDir);
    }
    accepted.push_back(*p);
  }
  // A name that climbs out is always refused (checked on the whole input as
  // one name too, which may hold any bytes).
  if (size < 4096 && climbsOut(std::string(input)) && input.find('\0') == std::string_view::npos) {
    check(!velkor::store::normalizeEntryName(input));
  }

  auto tops = velkor::store::topLevelNames(accepted);
  std::set<std::string> unique(tops.begin(), tops.end());
  check(unique.size() == tops.size());
  std::set<std::string> firsts;
  for (const auto& p : accepted) {
    if (!p.parts.empty()) firsts.insert(p.parts.front());
  }
  check(unique == firsts);
  return 0;
}
