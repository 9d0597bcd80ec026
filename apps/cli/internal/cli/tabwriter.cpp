#include "cli/tabwriter.h"

#include "cli/text.h"

namespace velkor::cli {

TableWriter::TableWriter(std::ostream& out, size_t minWidth, size_t padding, char padChar)
    : out_(out), minWidth_(minWidth), padding_(padding), padChar_(padChar) {}

void TableWriter::addRow(const std::vector<std::string>& cells) {
  std::vector<Cell> line;
  line.reserve(cells.size());
  for (const auto& c : cells) {
    std::string text = sanitizeUtf8(c);
    for (char& ch : text) {
      if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    }
    size_t width = displayWidth(text);
    line.push_back({std::move(text), width});
  }
  lines_.push_back(std::move(line));
}

// Column widths are found block by block: a column block is a run of
// consecutive lines that have a padded (not last) cell in the current column;
// inside a block the next column is handled the same way, recursively.
void TableWriter::format(size_t line0, size_t line1, std::vector<size_t>& widths) {
  const size_t column = widths.size();
  for (size_t row = line0; row < line1; ++row) {
    if (column + 1 >= lines_[row].size()) continue;  // no padded cell in this column
    writeLines(line0, row, widths);
    line0 = row;
    size_t width = minWidth_;
    for (; row < line1; ++row) {
      if (column + 1 >= lines_[row].size()) break;
      width = std::max(width, lines_[row][column].width + padding_);
    }
    widths.push_back(width);
    format(line0, row, widths);
    widths.pop_back();
    line0 = row;
  }
  writeLines(line0, line1, widths);
}

void TableWriter::writeLines(size_t line0, size_t line1, const std::vector<size_t>& widths) {
  for (size_t row = line0; row < line1; ++row) {
    const auto& line = lines_[row];
    for (size_t j = 0; j < line.size(); ++j) {
      out_ << line[j].text;
      if (j + 1 < line.size() && j < widths.size() && widths[j] > line[j].width) {
        out_ << std::string(widths[j] - line[j].width, padChar_);
      }
    }
    out_ << '\n';
  }
}

bool TableWriter::flush() {
  std::vector<size_t> widths;
  format(0, lines_.size(), widths);
  lines_.clear();
  out_.flush();
  return !out_.fail();
}

}  // namespace velkor::cli
