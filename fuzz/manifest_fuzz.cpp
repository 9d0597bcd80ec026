// Fuzz target: addon manifests. Any input gives a manifest or an error; the
// result does not depend on how the bytes are cut into reads, and the joined
// DependsOn value stays within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "store/manifest.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto whole = velkor::store::ParseManifestFromString(input);
  // The same bytes in small reads of a size the input chooses.
  const size_t step = size == 0 ? 1 : 1 + data[0] % 7;
  std::string_view rest = input;
  auto pieces = velkor::store::ParseManifestFromReader([&](char* buf, size_t cap) -> velkor::Result<size_t> {
    size_t n = std::min({cap, step, rest.size()});
    std::memcpy(buf, rest.data(), n);
    rest.remove_prefix(n);
    return n;
  });
  check(whole.has_value() == pieces.has_value());
  if (!whole) {
    check(!whole.error().message().empty() && whole.error().message() == pieces.error().message());
    return 0;
  }
  check(*whole == *pieces);
  check(whole->DependsOn.size() <= velkor::store::kMaxDependsOn);
  if (auto deps = velkor::store::ParseDependsOnField(whole->DependsOn)) {
    for (const auto& d : *deps) check(!d.empty() && d.size() <= whole->DependsOn.size());
  }
  return 0;
}
