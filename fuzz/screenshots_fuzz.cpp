// Fuzz target: the screenshot scraper of addon pages. Any page gives a list
// (perhaps empty) of distinct screenshots with full-size addresses that name
// a preview, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "provider/esoui/client.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  auto shots = velkor::esoui::ParseScreenshotsHTML(page);
  std::set<std::string> urls;
  for (const auto& s : shots) {
    check(s.URL.find("preview/pvw") != std::string::npos);
    check(urls.insert(s.URL).second);
  }
  return 0;
}
