// The output layer of the listing commands: one formatter per value of the
// "output" option, and the error printer that follows the same option.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/yaml_form.h"

namespace velkor::cli {

using Row = std::vector<std::string>;

class OutputFormatter {
 public:
  virtual ~OutputFormatter() = default;
  // Writes the command's result to `out`: `data` is the full result, `headers`
  // the column titles and `rows` one list of cell texts per row.
  virtual Result<void> Format(const PrintData& data, const std::vector<std::string>& headers,
                              const std::vector<Row>& rows, std::ostream& out) const = 0;
};

// Data encoded as JSON, two spaces per level, and a line break.
class JSONFormatter : public OutputFormatter {
 public:
  Result<void> Format(const PrintData& data, const std::vector<std::string>& headers,
                      const std::vector<Row>& rows, std::ostream& out) const override;
};

// Data encoded as YAML, four spaces per level, and one more line break.
class YAMLFormatter : public OutputFormatter {
 public:
  Result<void> Format(const PrintData& data, const std::vector<std::string>& headers,
                      const std::vector<Row>& rows, std::ostream& out) const override;
};

// Header and rows as comma-separated values (RFC 4180 quoting, "\n" line
// ends) through a 4096-byte buffer.
class CSVFormatter : public OutputFormatter {
 public:
  Result<void> Format(const PrintData& data, const std::vector<std::string>& headers,
                      const std::vector<Row>& rows, std::ostream& out) const override;
};

// Header and rows as aligned columns, two spaces between columns.
class TableFormatter : public OutputFormatter {
 public:
  Result<void> Format(const PrintData& data, const std::vector<std::string>& headers,
                      const std::vector<Row>& rows, std::ostream& out) const override;
};

// The formatter for an "output" value ("json", "yaml", "yml", "csv",
// "table" or empty; letter case matters), or nullptr.
const OutputFormatter* formatterFor(std::string_view output);

// Prints with the formatter of `output`; an unknown value gives
// "unsupported output format: %s" and prints nothing.
Result<void> Print(std::string_view output, const PrintData& data, const std::vector<std::string>& headers,
                   const std::vector<Row>& rows, std::ostream& out);

// Prints an error in the form of `output`: a one-key JSON object or a YAML
// line on `out` for "json" and "yaml"/"yml", else "Error: ..." on `err`.
void PrintError(std::string_view output, const Error& error, std::ostream& out, std::ostream& err);

// One CSV field, quoted when RFC 4180 requires it (a comma, a double quote or
// a line break inside, or white space at the start).
std::string csvField(std::string_view field);
// A YAML scalar that reads back as `text` (quoted when the plain text would
// read as something else).
std::string yamlScalar(std::string_view text);

}  // namespace velkor::cli
