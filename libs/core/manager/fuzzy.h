// Text similarity used to match addon folders and dependency names against
// catalogue titles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::manager {

// Splits at every run of characters that are neither Unicode letters nor
// numbers, lower-cases each token and drops a final "s" from tokens longer
// than 3 bytes ("Map Pins (Lost)" -> map, pin, lost).
std::vector<std::string> normalizeTokens(std::string_view s);

// F1-like score of the token overlap: 2*recall*precision/(recall+precision),
// where matches counts search tokens (with repeats) found among the result's
// tokens. 0 when either side has no token. Not capped at 1.
double getFuzzyMatchRatio(std::string_view searchTitle, std::string_view resultTitle);
// The same over already tokenised texts, for scoring one text against many.
double fuzzyRatioTokens(const std::vector<std::string>& search, const std::vector<std::string>& result);

// "MyAddonName" -> "My Addon Name"; runs of capitals stay together ("HUDTracker").
std::string splitCamelCase(std::string_view s);

// Search queries for a title: the title itself, a cleaned form without
// brackets, "by ", " for ", " - ", and the title without its version text.
std::vector<std::string> cleanAndGenerateQueries(std::string_view title, std::string_view version);

}  // namespace velkor::manager
