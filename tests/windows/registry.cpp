// The per-user registration of the "velkor" URL scheme, read back with the
// system's own `reg query`.
#include "support.h"

#include <map>
#include <sstream>

#include "platform/paths.h"
#include "protocol/protocol.h"

namespace velkor::protocol {
namespace {

using Values = std::map<std::string, std::string>;  // value name -> "TYPE|data"
using Layout = std::map<std::string, Values>;       // key path -> its values

const std::wstring kKey = L"Software\\Classes\\velkor";
const std::string kRoot = "HKEY_CURRENT_USER\\Software\\Classes\\velkor";

// Parses the output of `reg query <key> /s`: key lines, then value lines of
// the form "    <name>    <type>    <data>".
Layout parseRegQuery(const std::string& text) {
  Layout out;
  std::istringstream in(text);
  std::string line, key;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HKEY_")) {
      key = line;
      out[key];
    } else if (line.starts_with("    ") && !key.empty()) {
      const std::string rest = line.substr(4);
      const size_t a = rest.find("    ");
      const size_t b = a == std::string::npos ? a : rest.find("    ", a + 4);
      if (b == std::string::npos) continue;
      out[key][rest.substr(0, a)] = rest.substr(a + 4, b - a - 4) + "|" + rest.substr(b + 4);
    }
  }
  return out;
}

wintest::Output regQuery() { return wintest::run(L"reg.exe query HKCU\\" + kKey + L" /s"); }

class ProtocolRegistration : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str()); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str()); }
};

TEST_F(ProtocolRegistration, WritesTheLayoutAndUnregisterRemovesAll) {
  // A path with blanks and "." / ".." segments: cleaned, and quoted in both values.
  ASSERT_OK(Register("C:\\Program Files\\Velkor App\\.\\bin\\..\\velkor.exe"));
  auto query = regQuery();
  ASSERT_EQ(query.status, 0u) << query.text;
  const std::string exe = "\"C:\\Program Files\\Velkor App\\velkor.exe\"";
  const Layout expected = {
      {kRoot, {{"(Default)", "REG_SZ|URL:Velkor Protocol"}, {"URL Protocol", "REG_SZ|"}}},
      {kRoot + "\\DefaultIcon", {{"(Default)", "REG_SZ|" + exe + ",0"}}},
      {kRoot + "\\shell", {}},
      {kRoot + "\\shell\\open", {}},
      {kRoot + "\\shell\\open\\command", {{"(Default)", "REG_SZ|" + exe + " \"%1\""}}},
  };
  EXPECT_EQ(parseRegQuery(query.text), expected) << query.text;

  // Registering again (the program moved) repoints the scheme.
  ASSERT_OK(Register("D:/Games/Velkor/velkor.exe"));
  auto again = parseRegQuery(regQuery().text);
  EXPECT_EQ(again[kRoot + "\\shell\\open\\command"]["(Default)"], "REG_SZ|\"D:\\Games\\Velkor\\velkor.exe\" \"%1\"");
  EXPECT_EQ(again[kRoot + "\\DefaultIcon"]["(Default)"], "REG_SZ|\"D:\\Games\\Velkor\\velkor.exe\",0");

  // Unregister removes the whole tree, keys added by others below it too.
  HKEY extra = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kKey + L"\\shell\\edit\\command").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &extra, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(extra);
  ASSERT_OK(Unregister());
  auto gone = regQuery();
  EXPECT_NE(gone.status, 0u) << gone.text;
  EXPECT_EQ(gone.text.find(kRoot), std::string::npos) << gone.text;
}

TEST_F(ProtocolRegistration, UnregisterWithoutRegistrationSucceeds) {
  ASSERT_OK(Unregister());
  ASSERT_OK(Unregister());
  EXPECT_NE(regQuery().status, 0u);
}

TEST_F(ProtocolRegistration, EmptyPathRegistersTheRunningProgram) {
  ASSERT_OK(Register(""));
  auto self = platform::executablePath();
  ASSERT_OK(self);
  EXPECT_EQ(wintest::regString(kKey + L"\\shell\\open\\command", nullptr),
            L"\"" + self->lexically_normal().native() + L"\" \"%1\"");
}

// A relative path would make the handler depend on the folder Windows starts
// it in: it is registered as an absolute path.
TEST_F(ProtocolRegistration, RelativePathsBecomeAbsolute) {
  wintest::TempDir d;
  wchar_t old[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryW(d.path().c_str()));
  auto r = Register("bin\\..\\velkor.exe");
  SetCurrentDirectoryW(old);
  ASSERT_OK(r);
  EXPECT_EQ(wintest::regString(kKey + L"\\DefaultIcon", nullptr), L"\"" + (d / "velkor.exe").native() + L"\",0");
}

// Velkor's texts are UTF-8; the registry holds UTF-16.
TEST_F(ProtocolRegistration, NonAsciiPathsArriveIntact) {
  const std::u8string path = u8"C:\\Users\\Zo\u00eb\\\u30b2\u30fc\u30e0\\velkor.exe";
  ASSERT_OK(Register(std::string(path.begin(), path.end())));
  EXPECT_EQ(wintest::regString(kKey + L"\\DefaultIcon", nullptr),
            L"\"C:\\Users\\Zo\u00eb\\\u30b2\u30fc\u30e0\\velkor.exe\",0");
}

}  // namespace
}  // namespace velkor::protocol
