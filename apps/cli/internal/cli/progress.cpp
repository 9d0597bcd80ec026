/*
 * Draws a one-line progress bar and offers a stream buffer that forwards to another stream. Each
 * change to a ProgressBar takes its mutex, updates the state and redraws the whole line through
 * the static render, which builds a frame from its arguments alone. Drawing under the same lock
 * keeps frames from different threads from mixing.
 */
#include "cli/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "cli/text.h"
#include "platform/console.h"

namespace velkor::cli {

namespace {

constexpr const char* kLineStart = "\r\x1b[2K";  // back to column 0, erase the line
constexpr const char* kFillColour = "\x1b[32m";  // green
constexpr const char* kReset = "\x1b[0m";
constexpr size_t kMinBar = 10;

}  // namespace

size_t terminalWidth() {
  for (int fd : {2, 1}) {
    if (size_t cols = platform::terminalColumns(fd); cols > 0) return cols;
  }
  if (const char* cols = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long v = std::strtol(cols, &end, 10);
    // The whole text must be a number from 1 to 9999: "120" is used, while "", "80x" and "0" fall
    // back to 80.
    if (end != cols && *end == '\0' && v > 0 && v < 10000) return static_cast<size_t>(v);
  }
  return 80;
}

bool drawProgressBars() {
  if (!platform::isTerminal(2)) return false;
  if (const char* nc = std::getenv("NO_COLOR"); nc != nullptr && *nc != '\0') return false;
  if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view(term) == "dumb") return false;
  return true;
}

std::string ProgressBar::render(std::string_view description, int64_t current, int64_t total, size_t width,
                                bool finished) {
  // Clamped for display only; current() still returns the raw count. A total of 0 or less skips
  // the clamp and shows 0%, or 100% once finished.
  if (total > 0) current = std::clamp<int64_t>(current, 0, total);
  int64_t pct = total > 0 ? current * 100 / total : (finished ? 100 : 0);
  std::string count = fmt::format(" {:>3}% ", pct);
  std::string tail = fmt::format("] ({}/{})", current, total);

  // Room left for the description and the bar; the bar keeps at least
  // kMinBar columns and the description gives way first.
  std::string desc = sanitizeUtf8(description);
  // These parts are ASCII, so bytes equal columns; the 1 is for "[". For 4 of 10, "  40% " is 6
  // and "] (4/10)" is 8, giving 15.
  const size_t fixed = count.size() + 1 + tail.size();
  if (fixed + kMinBar > width) {
    // Too narrow for a bar: show what fits of the description and the count.
    std::string plain = fmt::format("{} ({}/{})", desc, current, total);
    return kLineStart + truncateToWidth(plain, width);
  }
  size_t room = width - fixed;
  size_t descWidth = displayWidth(desc);
  if (descWidth + kMinBar > room) {
    desc = truncateToWidth(desc, room - kMinBar);
    // Measured again because a wide character may not fit the last column; the bar takes up the
    // spare one.
    descWidth = displayWidth(desc);
  }
  size_t barWidth = room - descWidth;
  // At width 60 with a 20-column description, room is 45 and the bar 25. 4 of 10 fills 10 columns:
  // nine "=" and one ">". A full bar has no ">".
  size_t filled = total > 0 ? static_cast<size_t>(current) * barWidth / static_cast<size_t>(total)
                            : (finished ? barWidth : 0);
  std::string bar;
  if (filled > 0) {
    bar += kFillColour;
    bar += std::string(filled == barWidth ? filled : filled - 1, '=');
    if (filled < barWidth) bar += '>';
    bar += kReset;
  }
  bar += std::string(barWidth - filled, ' ');
  return kLineStart + desc + count + "[" + bar + tail;
}

// The width is read once here, so a later resize of the terminal is not followed.
ProgressBar::ProgressBar(std::ostream& out, int64_t total, std::string description, size_t width)
    : out_(out), total_(total), description_(std::move(description)), width_(width == 0 ? terminalWidth() : width) {
  std::lock_guard lock(mu_);
  draw();
}

void ProgressBar::setDescription(std::string description) {
  std::lock_guard lock(mu_);
  description_ = std::move(description);
  draw();
}

void ProgressBar::set(int64_t current) {
  std::lock_guard lock(mu_);
  current_ = current;
  draw();
}

void ProgressBar::add(int64_t n) {
  std::lock_guard lock(mu_);
  current_ += n;
  draw();
}

void ProgressBar::finish() {
  std::lock_guard lock(mu_);
  current_ = std::max(current_, total_);
  // Lets a bar with a total of 0 end at 100% and full.
  finished_ = true;
  draw();
}

int64_t ProgressBar::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void ProgressBar::draw() {
  out_ << render(description_, current_, total_, width_, finished_);
  out_.flush();
}

std::streamsize forceWriter::xsputn(const char* s, std::streamsize n) {
  wrapped_.write(s, n);
  return wrapped_ ? n : 0;
}

forceWriter::int_type forceWriter::overflow(int_type ch) {
  // No put area is set, so single characters arrive here one by one. An eof argument carries no
  // character and must be answered with success.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  wrapped_.put(traits_type::to_char_type(ch));
  return wrapped_ ? ch : traits_type::eof();
}

int forceWriter::sync() {
  wrapped_.flush();
  return wrapped_ ? 0 : -1;
}

}  // namespace velkor::cli
