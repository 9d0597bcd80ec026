// Fuzz target: importing CSV addon lists. Any input must give a list or an
// error; what was read must survive an export and a second import unchanged
// (line ends aside: CR LF inside quoted fields is read as LF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/exporter.h"
#include "importaddon/importer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string withoutCR(std::string s) {
  std::erase(s, '\r');
  return s;
}

velkor::domain::Addon normalised(velkor::domain::Addon a) {
  for (auto* f : {&a.Metadata.Name, &a.Metadata.Author, &a.Metadata.Version, &a.Status, &a.InstalledPath,
                  &a.Metadata.ID}) {
    *f = withoutCR(*f);
  }
  if (a.Metadata.Dependencies) {
    for (auto& d : *a.Metadata.Dependencies) d = withoutCR(d);
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = velkor::importaddon::CSVImporter().Import(input);
  if (!first) {
    check(!first.error().message().empty());
    return 0;
  }
  auto text = velkor::exporter::CSVExporter().Export(*first);
  check(text.has_value());
  auto second = velkor::importaddon::CSVImporter().Import(*text);
  check(second.has_value() && second->size() == first->size());
  for (size_t i = 0; i < first->size(); ++i) check(normalised((*first)[i]) == normalised((*second)[i]));
  return 0;
}
