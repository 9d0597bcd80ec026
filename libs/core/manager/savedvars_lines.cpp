#include "manager/savedvars_lines.h"

#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>

#include "platform/io.h"

#include "base/fs.h"
#include "base/text.h"

namespace velkor::manager {

namespace {
constexpr size_t kMaxLine = 64 * 1024;
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

SavedVarsLines::~SavedVarsLines() {
  if (f_ != nullptr) std::fclose(f_);
}

Result<void> SavedVarsLines::open(const std::string& path) {
  // Only a regular file is read: a FIFO would block, a device never end.
  auto fd = fs::openRegularFile(path);
  if (!fd) return fail(fd.error());
  f_ = ::fdopen(*fd, "rb");
  if (f_ == nullptr) {
    int err = errno;
    ::close(*fd);
    return fail(systemError("open " + text::quoted(path), err));
  }
  return {};
}

bool SavedVarsLines::next(std::string_view& line) {
  if (f_ == nullptr) return false;
  // A line is read up to its limit and no further, so a file without line
  // ends costs no more memory than one long line.
  buf_.clear();
  bool any = false;
  for (;;) {
    int c = std::getc(f_);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (buf_.size() > kMaxLine) {  // room for the text and a "\r"
      std::fclose(f_);
      f_ = nullptr;
      return false;
    }
    buf_.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  // Only the line's own text counts towards the 64 KiB limit, not its line end.
  size_t length = buf_.size();
  if (length > 0 && buf_.back() == '\r') --length;
  if (length > kMaxLine) {
    std::fclose(f_);
    f_ = nullptr;
    return false;
  }
  std::string_view v = buf_;
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  line = v;
  return true;
}

std::string fieldPattern(std::string_view key, FieldKind kind) {
  std::string p = "\\[\"" + RE2::QuoteMeta(key) + "\"\\]\\s*=\\s*";
  switch (kind) {
    case FieldKind::Number: return p + "([0-9]+)";
    case FieldKind::PlainString: return p + "\"([^\"]*)\"";
    case FieldKind::EscapedString: return p + "\"((?:\\\\.|[^\"\\\\])*)\"";
  }
  return p;
}

int64_t parseInt64(std::string_view digits) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc()) return 0;
  return v;
}

}  // namespace velkor::manager
