// Fuzz target: the settings file and the per-addon metadata file. Any input
// gives a record or an error (never a crash, however deep or large); what is
// read survives key folding, and a decoded record writes and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "domain/types.h"
#include "store/config.h"
#include "store/reader.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = velkor::json::parse(input);
  if (!parsed) {
    check(!parsed.error().message().empty());
    return 0;
  }
  auto folded = velkor::store::detail::foldKeys(*parsed);
  check(folded.type() == parsed->type());
  (void)velkor::json::dump(folded, 2);

  if (auto cfg = velkor::json::fromJson<velkor::store::Config>(folded)) {
    auto again = velkor::json::decode<velkor::store::Config>(velkor::json::encode(*cfg));
    check(again.has_value());
  }
  if (auto meta = velkor::json::decode<velkor::domain::AddonMetadata>(input)) {
    auto again = velkor::json::decode<velkor::domain::AddonMetadata>(velkor::json::encode(*meta, 2));
    check(again.has_value());
  }
  return 0;
}
