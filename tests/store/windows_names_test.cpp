// Names a user types for something that becomes a file or folder (contexts,
// backups) must be names Windows can hold, on every system.
#include <gtest/gtest.h>

#include "store/archive_names.h"
#include "store/config.h"
#include "support/test_support.h"

namespace velkor::store {
namespace {

// Runs one table of names through windowsNameProblem and ValidateContextName and checks that the
// two agree. Each case pairs a name with the exact reason expected, and an empty reason marks a
// name that must pass. The first call has to return the bare reason; the second has to refuse the
// name with InvalidArgument and carry the same reason inside its own sentence.
TEST(WindowsNames, ReservedNamesAndCharactersAreRefusedWithTheReason) {
  // The cases put the quoted device part in front, spelled as typed and cut at the first dot,
  // without blanks before it: "aux.tar.gz" expects "aux" and "CON .zip" expects "CON".
  const std::string device = " is a device name on Windows";
  const std::string chars = "it holds one of the characters < > : \" | ? *, which Windows does not allow in names";
  const std::string trailing = "it ends in a dot or a space, which Windows drops";
  struct Case {
    std::string name;
    std::string why;  // empty: a name Windows holds
  } cases[] = {
      {"Live", ""},
      {"PTS 2", ""},
      {"console", ""},
      {"CONNECT", ""},
      {"COM10", ""},
      {"LPT0x", ""},
      {"Ünïcode", ""},
      {".hidden", ""},
      {"CON", "\"CON\"" + device},
      {"con", "\"con\"" + device},
      {"Nul.txt", "\"Nul\"" + device},
      {"aux.tar.gz", "\"aux\"" + device},
      {"PRN", "\"PRN\"" + device},
      {"COM1", "\"COM1\"" + device},
      {"com9.zip", "\"com9\"" + device},
      {"LPT3", "\"LPT3\"" + device},
      {"COM\u00b9", "\"COM\u00b9\"" + device},
      {"CONIN$", "\"CONIN$\"" + device},
      {"CON .zip", "\"CON\"" + device},
      {"name.", trailing},
      {"name ", trailing},
      {"...", trailing},
      {"a:b", chars},
      {"a<b", chars},
      {"a>b", chars},
      {"a\"b", chars},
      {"a|b", chars},
      {"a?b", chars},
      {"a*b", chars},
      {"tab\there", "it holds a control character"},
      {"", "it is empty"},
      {".", "\".\" and \"..\" name folders"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsNameProblem(c.name), c.why) << c.name;
    auto context = ValidateContextName(c.name);
    if (c.why.empty()) {
      EXPECT_TRUE(context.has_value()) << c.name << ": " << context.error().message();
    } else {
      // ASSERT ends the test here because the checks below read an error that an accepted name
      // does not have.
      ASSERT_FALSE(context.has_value()) << c.name;
      EXPECT_TRUE(context.error().is(ErrorKind::InvalidArgument));
      // Separators and colons keep their own explanation.
      if (c.name.find(':') == std::string::npos) {
        EXPECT_EQ(context.error().message(),
                  "invalid context name \"" + c.name + "\": " + c.why + "; a context name is a plain name");
      }
    }
  }
}

}  // namespace
}  // namespace velkor::store
