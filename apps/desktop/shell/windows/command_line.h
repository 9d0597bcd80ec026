// Command lines for CreateProcessW. A Windows program receives one text and
// splits it itself; Microsoft's C runtime and CommandLineToArgvW (which
// Chromium-based browsers use) follow the same rules, and the quoting here
// is the exact inverse of them: an argument with a blank, a tab, a double
// quote or nothing in it is put in double quotes, a double quote inside is
// escaped with a back-slash, and back-slashes are doubled only where a
// double quote follows them (inside, or the closing one).
//
// UTF-8 in and out: the rules concern only ASCII characters, and no byte of
// a UTF-8 sequence for another letter is one of them. Convert to UTF-16 at
// the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::desktop::windows {

// One argument as it must appear on the command line.
std::string quoteArgument(std::string_view arg);
// The program's path and its arguments as one command line. The program's
// path is always quoted (the first element is split by other rules: up to
// the next double quote, without escapes), so it must not hold a double
// quote itself; such a path is not a valid Windows path anyway.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace velkor::desktop::windows
