/*
 * Splits CSV text into records, one per call of Read. Read takes physical lines from readLine and
 * walks along the current one, fetching another whenever a quoted field runs past the line end.
 * The input position, the line count and the field count of the first record last from call to
 * call. The input is only viewed, so its text must outlive the reader.
 */
#include "importaddon/csv_reader.h"

#include <fmt/format.h>

namespace velkor::importaddon {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kBadQuote = "extraneous or missing \" in quoted-field";

size_t lengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

// Columns are byte positions counted from 1. Both line numbers are named when a quoted field has
// carried the record past its first line.
Error parseError(int startLine, int line, size_t column, std::string_view what) {
  if (startLine != line) {
    return errorf(ErrorKind::Parse, "record on line {}; parse error on line {}, column {}: {}", startLine, line,
                  column, what);
  }
  return errorf(ErrorKind::Parse, "parse error on line {}, column {}: {}", line, column, what);
}

}  // namespace

std::string CSVReader::readLine() {
  // An empty result signals the end of input; a blank line still comes back as "\n", so Read can
  // tell them apart.
  if (pos_ >= in_.size()) return {};
  size_t nl = in_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? in_.size() : nl + 1;
  std::string line(in_.substr(pos_, end - pos_));
  pos_ = end;
  ++line_;
  if (nl == std::string_view::npos) {
    // A last line without line end; a trailing CR is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
  } else if (line.size() >= 2 && line[line.size() - 2] == '\r') {
    // Example: "a,b\r\n" loses the byte at index 3 and becomes "a,b\n". This also turns CRLF
    // inside quoted fields into LF.
    line.erase(line.size() - 2, 1);
  }
  return line;
}

Result<std::optional<std::vector<std::string>>> CSVReader::Read() {
  std::string line;
  do {
    line = readLine();
    if (line.empty()) return std::optional<std::vector<std::string>>();  // end of input
  } while (line == "\n");                                                 // empty lines are skipped

  const int startLine = line_;
  std::vector<std::string> record;
  size_t p = 0;  // read position in `line`
  // Computed anew on each use, because a quoted field may replace the line.
  auto lineEnd = [&] { return line.size() - lengthNL(line); };

  while (true) {
    if (p >= line.size() || line[p] != '"') {
      // Unquoted field: up to the next comma or the line end.
      size_t comma = line.find(',', p);
      size_t end = comma == std::string::npos ? lineEnd() : comma;
      if (end < p) end = p;
      size_t q = line.find('"', p);
      // A quote beyond this field's end belongs to a later field, as in a,"b", and is no error
      // here.
      if (q != std::string::npos && q < end) return fail(parseError(startLine, line_, q + 1, kBareQuote));
      record.emplace_back(line.substr(p, end - p));
      if (comma == std::string::npos) break;
      // After a trailing comma the next round finds no text and adds an empty last field.
      p = comma + 1;
      continue;
    }

    // Quoted field, possibly over several lines.
    std::string field;
    ++p;
    bool nextField = false;
    // Example: for "x ""y""",z the loop collects x and a blank, a quote, y and another quote, then
    // meets the closing quote followed by a comma. The field is x "y" and p stands on z.
    while (true) {
      size_t q = line.find('"', p);
      if (q != std::string::npos) {
        field.append(line, p, q - p);
        p = q + 1;
        if (p < line.size() && line[p] == '"') {  // "" stands for one quote
          field.push_back('"');
          ++p;
        } else if (p < line.size() && line[p] == ',') {
          ++p;
          nextField = true;
          break;
        } else if (p >= lineEnd()) {
          break;  // the record ends here
        } else {
          // Text after the closing quote is refused: "a"b fails at column 4.
          return fail(parseError(startLine, line_, p + 1, kBadQuote));
        }
      } else if (p < line.size()) {
        // The field goes on in the next line.
        field.append(line, p, std::string::npos);
        // Taken before the line is replaced, so the error can point just past the last text read.
        size_t column = line.size() + 1;
        line = readLine();
        p = 0;
        if (line.empty()) return fail(parseError(startLine, line_, column, kBadQuote));
      } else {
        return fail(parseError(startLine, line_, p + 1, kBadQuote));  // input ended inside the quotes
      }
    }
    record.push_back(std::move(field));
    if (!nextField) break;
  }

  // The first record sets the field count for all later ones.
  if (!fieldsPerRecord_) {
    fieldsPerRecord_ = record.size();
  } else if (record.size() != *fieldsPerRecord_) {
    return fail(errorf(ErrorKind::Parse, "record on line {}: wrong number of fields", startLine));
  }
  return std::optional<std::vector<std::string>>(std::move(record));
}

}  // namespace velkor::importaddon
