// Fuzz target: AddOnSettings.txt in both forms (sections and SET lines). Any
// input gives states or an error; switching one folder and reading again
// gives that folder the new state and leaves every other folder as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "profile/parser.h"

#include "fuzz_check.h"

namespace {
// A folder missing from the file counts as on.
bool effective(const std::map<std::string, bool>& states, const std::string& folder) {
  auto it = states.find(folder);
  return it == states.end() || it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the folder and the new state; the rest is the file.
  const uint8_t choice = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::filesystem::path name = "AddOnSettings.txt";
  auto before = velkor::profile::ParseAddOnSettingsText(text, name);
  if (!before) {
    check(!before.error().message().empty());
    return 0;
  }
  std::string folder = "FuzzFolder";
  if (!before->empty() && (choice & 0x80) == 0) {
    auto it = before->begin();
    std::advance(it, (choice & 0x3f) % before->size());
    folder = it->first;
  }
  const bool on = (choice & 0x40) != 0;
  auto switched = velkor::profile::SwitchAddonInSettingsText(text, name, folder, on);
  if (!switched) {
    check(!switched.error().message().empty());
    return 0;
  }
  auto after = velkor::profile::ParseAddOnSettingsText(*switched, name);
  check(after.has_value());
  check(effective(*after, folder) == on);
  std::set<std::string> names;
  for (const auto& [n, v] : *before) names.insert(n);
  for (const auto& [n, v] : *after) names.insert(n);
  for (const auto& n : names) {
    if (n != folder) check(effective(*before, n) == effective(*after, n));
  }
  // Switching to the state a folder already has changes no state. (The bytes
  // may change once more: the SET form writes one line end throughout, and
  // the first rewrite can make a "\r\n" where a line's text ended in "\r".)
  auto again = velkor::profile::SwitchAddonInSettingsText(*switched, name, folder, on);
  check(again.has_value());
  auto reread = velkor::profile::ParseAddOnSettingsText(*again, name);
  check(reread.has_value() && *reread == *after);
  return 0;
}
