#include "manager/savedvars_lines.h"

#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace velkor::manager {

namespace {
constexpr size_t kMaxLine = 64 * 1024;
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

SavedVarsLines::~SavedVarsLines() {
  if (f_ != nullptr) std::fclose(f_);
}

Result<void> SavedVarsLines::open(const std::string& path) {
  f_ = std::fopen(path.c_str(), "rb");
  if (f_ == nullptr) return fail(systemError("open " + path, errno));
  return {};
}

bool SavedVarsLines::next(std::string_view& line) {
  if (f_ == nullptr) return false;
  char* raw = nullptr;
  size_t cap = 0;
  ssize_t n = ::getline(&raw, &cap, f_);
  if (n < 0) {
    std::free(raw);
    return false;
  }
  buf_.assign(raw, static_cast<size_t>(n));
  std::free(raw);
  if (!buf_.empty() && buf_.back() == '\n') buf_.pop_back();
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
