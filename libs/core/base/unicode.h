// Unicode helpers over UTF-8 text (ICU's character properties).
#pragma once

#include <string>
#include <string_view>

namespace velkor::unicode {

// Lower-cases every code point (simple mapping); invalid bytes are kept.
std::string toLower(std::string_view s);
// Simple case folding, for case-insensitive equality.
std::string foldCase(std::string_view s);

}  // namespace velkor::unicode
