// Quoting outside input in messages. Error texts and log lines name the link,
// path or ID they are about; a pasted 100,000-character link or a path nested
// thousands of levels deep must not turn a message into a wall of text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velkor::text {

// Longest piece of outside input a message quotes whole.
inline constexpr size_t kMaxQuoted = 240;

// `s` as it stands when it is at most kMaxQuoted bytes; otherwise its start
// and its end (where a path keeps its file name) around
// "…(N bytes left out)…". Cuts fall on UTF-8 character boundaries.
std::string quoted(std::string_view s);
std::string quoted(const std::filesystem::path& p);
inline std::string quoted(const std::string& s) { return quoted(std::string_view(s)); }
inline std::string quoted(const char* s) { return quoted(std::string_view(s)); }

}  // namespace velkor::text
