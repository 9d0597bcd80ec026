#include "manager/id_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace velkor::manager {
namespace {

struct IDCase {
  const char* input;
  const char* want;
};

// Readable, ctest-safe labels for the table rows.
void PrintTo(const IDCase& c, std::ostream* os) {
  std::string out;
  for (char ch : std::string_view(c.input).substr(0, 48)) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ':' ||
                ch == '/' || ch == '.' || ch == '-';
    out.push_back(keep ? ch : '_');
  }
  *os << (out.empty() ? "(empty)" : out);
}

class ParseAddonIDTest : public ::testing::TestWithParam<IDCase> {};

TEST_P(ParseAddonIDTest, Canonicalises) {
  EXPECT_EQ(ParseAddonID(GetParam().input), GetParam().want) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ParseAddonIDTest,
    ::testing::Values(
        // ESOUI addon page addresses.
        IDCase{"https://www.esoui.com/downloads/info1234-Some-Name.html", "1234"},
        IDCase{"https://www.esoui.com/downloads/download.php?id=7&fileid=98", "98"},
        // Install links, also percent-encoded once or twice, with trailing slashes.
        IDCase{"velkor://install/1234/", "1234"},
        IDCase{"velkor%3A%2F%2Finstall%2F1234%2F", "1234"},
        IDCase{"velkor%253A%252F%252Finstall%252F1234%252F", "1234"},
        IDCase{"velkor://install/velkor:foo", "velkor:foo"},
        IDCase{"VELKOR://INSTALL/esoui:77", "esoui:77"},
        // Provider-qualified and bare IDs.
        IDCase{"esoui:1234", "esoui:1234"},
        IDCase{"velkor:lib-foo.v2", "velkor:lib-foo.v2"},
        IDCase{"velkor-some-addon", "velkor:velkor-some-addon"},
        IDCase{"  42 \n", "42"},
        IDCase{"42///", "42"},
        // Unicode white space, as text copied from web pages carries it (no-break
        // space, em space, ideographic space), also once escaped.
        IDCase{"\u00a01234\u00a0", "1234"},
        IDCase{"\u3000esoui:77\u2003", "esoui:77"},
        IDCase{"velkor://install/1234\u00a0/", "1234"},
        IDCase{"%C2%A0velkor%3A%2F%2Finstall%2F1234%E2%80%AF", "1234"},
        // "info" needs digits right after it and is case-sensitive; "fileid=" too.
        IDCase{"INFO123", ""},
        IDCase{"FILEID=5", ""},
        // Unrecognised input.
        IDCase{"abc", ""},
        IDCase{"", ""},
        IDCase{"esoui:12 34", ""},
        IDCase{"12a", ""},
        // A malformed escape stops decoding; the text is judged as it is.
        IDCase{"%zz12", ""},
        // Three escaping levels are one too many.
        IDCase{"velkor%25253A%25252F%25252Finstall%25252F9", ""}));

}  // namespace
}  // namespace velkor::manager

namespace velkor::manager {
namespace {

// What a user may type into direct install: ESOUI addresses and plain IDs;
// an address on another site is refused even when it holds "info<digits>".
TEST(ParseDirectInstallID, TakesOnlyESOUIAddressesAndPlainIDs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1624", "1624"},
      {"  7 ", "7"},
      {"velkor:lib-foo.v2", "velkor:lib-foo.v2"},
      {"https://www.esoui.com/downloads/info1624-LibAddonMenu.html", "1624"},
      {"http://esoui.com/downloads/info7", "7"},
      {"www.esoui.com/downloads/info1624-X.html", "1624"},
      {"https://WWW.ESOUI.COM/downloads/info55-Y.html#comments", "55"},
      {"https://www.esoui.com/downloads/fileinfo.php?id=1&fileid=98", "98"},
      {"https://cdn.esoui.com:443/downloads/info12-Z.html", "12"},
      // Elsewhere, or only pretending to be ESOUI.
      {"https://evil.example/info1624", ""},
      {"https://www.esoui.com.evil.example/downloads/info1624.html", ""},
      {"https://notesoui.com/downloads/info1624.html", ""},
      {"https://www.esoui.com@evil.example/info1624", ""},
      {"https://evil.example/?u=https://www.esoui.com/downloads/info1624", ""},
      {"ftp://www.esoui.com/downloads/info1624", ""},
      {"https://www.esoui.com/forums/", ""},
      {"https://www.esoui.com/downloads/x.php?notfileid=3", ""},
      {"info1624", ""},
      {"esoui:1234", ""},
      {"velkor://install/1234", ""},
      {"12a", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDirectInstallID(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velkor::manager
