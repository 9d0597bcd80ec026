// Terminal text helpers: how many columns a UTF-8 text takes on a terminal,
// cutting a text to a number of columns, and repairing invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velkor::cli {

// Columns the text takes: East Asian wide and full-width characters count 2,
// combining marks, format and control characters 0, everything else 1. An
// invalid byte counts 1 (it is shown as a replacement character).
size_t displayWidth(std::string_view s);

// The longest prefix of `s`, cut at a character boundary, that takes at most
// `columns` columns.
std::string truncateToWidth(std::string_view s, size_t columns);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

}  // namespace velkor::cli
