// Line reading and field patterns shared by the SavedVariables readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velkor::manager {

// Reads a file line by line, each line trimmed of surrounding white space.
// Reading stops (quietly) at the end of the file, at a read error, or at a
// line longer than 64 KiB.
class SavedVarsLines {
 public:
  SavedVarsLines() = default;
  ~SavedVarsLines();
  SavedVarsLines(const SavedVarsLines&) = delete;
  SavedVarsLines& operator=(const SavedVarsLines&) = delete;

  Result<void> open(const std::string& path);
  bool next(std::string_view& line);

 private:
  std::FILE* f_ = nullptr;
  std::string buf_;
};

enum class FieldKind { Number, PlainString, EscapedString };
// `["key"] = 123`, `["key"] = "text"` or `["key"] = "te\"xt"`, capturing the value.
std::string fieldPattern(std::string_view key, FieldKind kind);

// Decimal digits as a 64-bit integer; 0 when out of range.
int64_t parseInt64(std::string_view digits);

}  // namespace velkor::manager
