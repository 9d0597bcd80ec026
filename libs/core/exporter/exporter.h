// Writing the list of installed addons to a file in JSON or CSV.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/types.h"

namespace velkor::exporter {

// Names an export format.
using Format = std::string;
inline constexpr std::string_view FormatJSON = "json";
inline constexpr std::string_view FormatCSV = "csv";

// The header names of the CSV file, in column order.
inline constexpr std::string_view CSVColumns[] = {"Name",           "Author",   "Version",      "Status",
                                                  "Installed Path", "ESOUI ID", "Dependencies", "Ignored"};

class Exporter {
 public:
  virtual ~Exporter() = default;
  // Label for a file dialog's type filter.
  virtual std::string DisplayName() const = 0;
  // The file's bytes. An absent list (nullopt) is written as JSON null.
  virtual Result<std::string> Export(const std::optional<std::vector<domain::Addon>>& addons) const = 0;
  // File-dialog pattern, e.g. "*.json".
  virtual std::string Extension() const = 0;
  virtual exporter::Format Format() const = 0;
};

// The list as a JSON array of Addon records, indented by two blanks.
class JSONExporter final : public Exporter {
 public:
  std::string DisplayName() const override { return "JSON Files (*.json)"; }
  Result<std::string> Export(const std::optional<std::vector<domain::Addon>>& addons) const override;
  std::string Extension() const override { return "*.json"; }
  exporter::Format Format() const override { return std::string(FormatJSON); }
};

// One header record and one record per addon with the CSVColumns.
class CSVExporter final : public Exporter {
 public:
  std::string DisplayName() const override { return "CSV Files (*.csv)"; }
  Result<std::string> Export(const std::optional<std::vector<domain::Addon>>& addons) const override;
  std::string Extension() const override { return "*.csv"; }
  exporter::Format Format() const override { return std::string(FormatCSV); }
};

// "json" or "csv" (exactly, lower case); anything else fails with
// "unsupported export format: <name>".
Result<std::unique_ptr<Exporter>> GetExporter(std::string_view format);

// Appends one CSV record (fields separated by ",", ended by "\n"). A field is
// quoted, inner quotes doubled, when it holds a comma, a quote, CR or LF,
// begins with white space, or is exactly "\.".
void appendCSVRecord(std::string& out, const std::vector<std::string>& fields);

}  // namespace velkor::exporter
