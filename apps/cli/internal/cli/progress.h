// A terminal progress bar: one line, redrawn in place with ANSI control
// codes, as wide as the terminal, showing a description, the percentage, the
// bar and the count ("Checking for updates  40% [=======>          ] (4/10)").
// It is drawn at once in its empty state. Safe to advance from several
// threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace velkor::cli {

// Columns of the terminal on standard error (else standard output), else the
// COLUMNS environment variable, else 80.
size_t terminalWidth();

// Whether progress bars may be drawn: standard error is a terminal, NO_COLOR
// is unset or empty and TERM is not "dumb". Otherwise commands print their
// plain progress lines.
bool drawProgressBars();

class ProgressBar {
 public:
  // `width` 0 means the terminal's width.
  ProgressBar(std::ostream& out, int64_t total, std::string description, size_t width = 0);

  void setDescription(std::string description);
  void set(int64_t current);
  void add(int64_t n = 1);
  // Fills the bar (current = total) and draws it a last time.
  void finish();
  int64_t current() const;

  // One frame of the bar: carriage return, erase-line code, then exactly
  // `width` visible columns (fewer only when `width` cannot hold the count).
  static std::string render(std::string_view description, int64_t current, int64_t total, size_t width,
                            bool finished = false);

 private:
  void draw();  // with mu_ held

  mutable std::mutex mu_;
  std::ostream& out_;
  int64_t total_;
  int64_t current_ = 0;
  std::string description_;
  size_t width_;
  bool finished_ = false;
};

// Passes every write unchanged to the wrapped stream and returns its result.
// The progress bars write through one over standard error.
class forceWriter : public std::streambuf {
 public:
  explicit forceWriter(std::ostream& wrapped) : wrapped_(wrapped) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  std::ostream& wrapped_;
};

}  // namespace velkor::cli
