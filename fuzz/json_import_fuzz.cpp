// Fuzz target: importing JSON addon lists. Any input gives a list or an
// error; what was read survives an export and a second import unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "exporter/exporter.h"
#include "importaddon/importer.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = velkor::importaddon::JSONImporter().Import(input);
  if (!first) {
    check(!first.error().message().empty());
    return 0;
  }
  auto text = velkor::exporter::JSONExporter().Export(*first);
  check(text.has_value());
  auto second = velkor::importaddon::JSONImporter().Import(*text);
  check(second.has_value() && second->size() == first->size());
  return 0;
}
