// The addon list of Minion, another addon client, read from its minion.xml.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::importaddon {

// The ESOUI addon IDs of a minion.xml: the digits of every uid="<digits>"
// attribute of an <addon ...> element (element and attribute names in any
// letter case), in file order, repeats kept. Never fails; a text without
// such elements gives an empty list.
std::vector<std::string> MinionAddonIDs(std::string_view xml);

}  // namespace velkor::importaddon
