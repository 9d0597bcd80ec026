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

namespace {
// Names the broken expectation before aborting, so a crash report says which.
#define check(ok)                                                              \
  do {                                                                         \
    if (!(ok)) {                                                               \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #ok); \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
}  // namespace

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
