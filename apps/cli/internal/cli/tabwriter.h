// An aligning table writer: rows of cells are collected and written as
// columns when flushed. Every column of a block of consecutive rows that
// have a cell in it is as wide as its widest cell (in terminal columns, at
// least `minWidth`) plus `padding` pad characters; the last cell of a row is
// never padded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velkor::cli {

class TableWriter {
 public:
  explicit TableWriter(std::ostream& out, size_t minWidth = 0, size_t padding = 2, char padChar = ' ');

  // Adds one row. Tabs and line breaks inside a cell are written as spaces so
  // that a row always stays one line.
  void addRow(const std::vector<std::string>& cells);
  // Writes every row added so far, each ended by "\n", and forgets them.
  // Returns false when the stream reports a write failure.
  bool flush();

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  void format(size_t line0, size_t line1, std::vector<size_t>& widths);
  void writeLines(size_t line0, size_t line1, const std::vector<size_t>& widths);

  std::ostream& out_;
  size_t minWidth_;
  size_t padding_;
  char padChar_;
  std::vector<std::vector<Cell>> lines_;
};

}  // namespace velkor::cli
