// Reading an exported addon list (JSON or CSV) back into Addon records.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::importaddon {

class Importer {
 public:
  virtual ~Importer() = default;
  virtual Result<std::vector<domain::Addon>> Import(std::string_view data) const = 0;
};

// A JSON array of Addon records; null or [] give an empty list. Any syntax or
// type error is returned.
class JSONImporter final : public Importer {
 public:
  Result<std::vector<domain::Addon>> Import(std::string_view data) const override;
};

// The CSV layout the exporter writes. Only a failure to read the header is an
// error; reading stops silently at the first unreadable record and returns the
// addons read before it.
class CSVImporter final : public Importer {
 public:
  Result<std::vector<domain::Addon>> Import(std::string_view data) const override;
};

// Chosen by the file's extension (the text from the last "." after the last
// "/" or "\", lower-cased): ".csv" or ".json"; anything else fails with
// "unsupported import format: <extension>".
Result<std::unique_ptr<Importer>> GetImporter(std::string_view filePath);

}  // namespace velkor::importaddon
