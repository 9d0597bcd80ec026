/*
 * Checks which addon ids are read from the text of a Minion XML file, using a table of small
 * inputs with the ids expected in file order. Several inputs are fragments or hold invalid UTF-8,
 * so the ids must be found without a well-formed document.
 */
#include "importaddon/minion.h"

#include <gtest/gtest.h>

namespace velkor::importaddon {
namespace {

TEST(MinionAddonIDs, EveryUidOfAnAddonElementInFileOrder) {
  struct Case {
    std::string label, xml;
    std::vector<std::string> ids;
  };
  // A hyphen ends a word, so data-uid counts and gives 3, while xuid does not. A value must be
  // digits in double quotes, so uid='6' gives nothing.
  const std::vector<Case> cases = {
      {"usual file",
       "<?xml version=\"1.0\"?>\n<minion><addons>\n <addon uid=\"7\" name=\"LibAddonMenu\"/>\n"
       " <addon name=\"Dustman\" uid=\"1285\"></addon>\n</addons></minion>\n",
       {"7", "1285"}},
      {"repeats are kept", "<addon uid=\"7\"/><addon uid=\"7\"/>", {"7", "7"}},
      {"any letter case", "<ADDON UID=\"12\"/><Addon Uid=\"13\"/>", {"12", "13"}},
      {"the last uid of a tag", "<addon uid=\"1\" uid=\"2\">", {"2"}},
      {"uid must start a word", "<addon data-uid=\"3\" xuid=\"4\"/><addon\tuid=\"5\"/>", {"3", "5"}},
      {"digits only", "<addon uid=\"x5\"/><addon uid=\"5x\"/><addon uid=\"\"/><addon uid='6'/>", {}},
      {"inside the tag only", "<addon name=\"a\">uid=\"8\"</addon>", {}},
      {"no addon elements", "<minion><settings uid=\"9\"/></minion>", {}},
      {"empty text", "", {}},
      // Names in a file saved in another encoding than UTF-8.
      {"Latin-1 bytes in the tag", "<addon name=\"Caf\xe9\" uid=\"99\"/><addon name=\"\xff\xfe\" uid=\"100\"/>",
       {"99", "100"}},
      {"a cut UTF-8 sequence in the tag", "<addon name=\"\xc3\" uid=\"101\"/>", {"101"}},
  };
  for (const auto& c : cases) {
    // The label names the failing row, and the loop goes on to the others.
    EXPECT_EQ(MinionAddonIDs(c.xml), c.ids) << c.label;
  }
}

}  // namespace
}  // namespace velkor::importaddon
