// A reader of comma-separated records (RFC 4180 with LF or CRLF line ends).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velkor::importaddon {

// Reads records one at a time. Empty lines are skipped; a field that begins
// with a double quote is quoted (doubled quotes inside it stand for one, and
// it may span lines); a double quote inside an unquoted field, a quoted field
// that is not closed properly, or a record whose number of fields differs from
// the first record's is an error.
class CSVReader {
 public:
  explicit CSVReader(std::string_view input) : in_(input) {}
  // The next record, nullopt at the end of the input, or the reading error.
  Result<std::optional<std::vector<std::string>>> Read();

 private:
  // The next line including its "\n" ("\r\n" turned into "\n"); empty at the end.
  std::string readLine();

  std::string_view in_;
  size_t pos_ = 0;
  int line_ = 0;
  std::optional<size_t> fieldsPerRecord_;
};

}  // namespace velkor::importaddon
