/*
 * Checks two readers of Lua saved-variable files, one for error reports and one for hook
 * collisions, and the arithmetic behind the load-impact figures. Each reader is given only a
 * folder and finds its file there by a fixed name, so the tests write their samples under that
 * name. The reporter's result has three outcomes to tell apart: a NotFound error without the file,
 * success with an absent list when the file holds no entry, and success with entries.
 */
#include "base/json.h"
#include "manager/diagnostics.h"
#include "support/test_support.h"

namespace velkor::manager {
namespace {

using testing::TempDir;
using testing::writeFile;

// Takes LF text only; a line that already ends in CRLF would get a second carriage return.
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A raw string, so the backslashes stand as they do in the file. Entry 2 has no message, entry 3
// mixes escapes with a path in another letter case, and entries 4 and 5 are equal.
const char* kReporter = R"(VelkorReporter_SV =
{
    ["Default"] = 
    {
        ["@Player"] = 
        {
            ["$AccountWide"] = 
            {
                ["errors"] = 
                {
                    [1] = 
                    {
                        ["message"] = "user:/AddOns/MyAddon/MyAddon.lua:12: attempt to index a nil value",
                        ["timestamp"] = 1700000000,
                        ["count"] = 3,
                    },
                    [2] = 
                    {
                        ["timestamp"] = 1700000001,
                        ["count"] = 1,
                    },
                    [3] = 
                    {
                        ["message"] = "Interface/ADDONS/Other/x.lua: say \"hi\"\\\\n\ttab",
                        ["count"] = 2,
                    },
                    [4] = 
                    {
                        ["message"] = "no path here",
                    },
                    [5] = 
                    {
                        ["message"] = "no path here",
                    },
                },
            },
        },
    },
}
)";

TEST(Reporter, ParsesEntriesInFileOrder) {
  // Both rounds must give the same values, so no carriage return may end up in a message or upset
  // a number.
  for (bool windowsLineEnds : {false, true}) {
    TempDir dir;
    writeFile(dir / std::string(kReporterFile), windowsLineEnds ? crlf(kReporter) : std::string(kReporter));
    auto r = ParseReporterSavedVars(dir.path().string());
    ASSERT_OK(r);
    ASSERT_TRUE(r->has_value());
    const auto& e = **r;
    ASSERT_EQ(e.size(), 4u);  // the entry without a message is dropped; duplicates stay
    EXPECT_EQ(e[0].Message, "user:/AddOns/MyAddon/MyAddon.lua:12: attempt to index a nil value");
    EXPECT_EQ(e[0].Timestamp, 1700000000);
    EXPECT_EQ(e[0].Count, 3);
    EXPECT_EQ(e[0].SuspectedAddon, "MyAddon");
    // The path's letter case does not matter; the escapes are undone in their fixed order.
    EXPECT_EQ(e[1].SuspectedAddon, "Other");
    // The file has four backslashes and an n. The last backslash goes with the n and becomes a
    // line feed; of the three left, one pair becomes a single backslash, so two remain.
    EXPECT_EQ(e[1].Message, "Interface/ADDONS/Other/x.lua: say \"hi\"\\\\\n\ttab");
    EXPECT_EQ(e[2].Message, "no path here");
    // Without an AddOns path in the message the suspect stays empty, but the entry is kept.
    EXPECT_EQ(e[2].SuspectedAddon, "");
    EXPECT_EQ(e[3].Message, "no path here");
  }
}

TEST(Reporter, UnescapingOrderAndLimits) {
  // A file's `\\n` (escaped backslash, then n) becomes backslash + line feed,
  // because \n is replaced before \\.
  EXPECT_EQ(unescapeLuaString(R"(a\\nb)"), "a\\\nb");
  EXPECT_EQ(unescapeLuaString(R"(say \"hi\"\tx\\y)"), "say \"hi\"\tx\\y");

  TempDir dir;
  // At 70,000 characters the middle line is past the limit. What was read before it is kept, and
  // no error is raised.
  std::string text = "T =\n{\n{\n[\"message\"] = \"first\",\n}\n" + std::string(70000, 'x') +
                     "\n{\n[\"message\"] = \"after the long line\",\n}\n}\n";
  writeFile(dir / std::string(kReporterFile), text);
  auto r = ParseReporterSavedVars(dir.path().string());
  ASSERT_OK(r);
  ASSERT_TRUE(r->has_value());
  ASSERT_EQ((*r)->size(), 1u);  // reading ends at the over-long line
  EXPECT_EQ((**r)[0].Message, "first");

  TempDir empty;
  auto missing = ParseReporterSavedVars(empty.path().string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  writeFile(empty / std::string(kReporterFile), "X =\n{\n}\n");
  auto none = ParseReporterSavedVars(empty.path().string());
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());  // absent, encodes as null
}

// Only a line longer than 65,536 bytes ends the reading; its line end does
// not count towards the length.
TEST(Reporter, LineLimitIsSixtyFourKiBOfText) {
  // With CRLF a line of 65,536 characters takes 65,538 bytes in the file and is still read; one
  // more character ends the reading.
  struct Case {
    size_t length;
    const char* lineEnd;
    size_t entries;
  } cases[] = {
      {65536, "\n", 2}, {65536, "\r\n", 2}, {65537, "\n", 1}, {65537, "\r\n", 1}, {65535, "\n", 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string e = c.lineEnd;
    // The long line stands between the entries, so a count of 2 means that reading went on past it
    // and 1 that it stopped there.
    std::string text = "T =" + e + "{" + e + "[\"message\"] = \"first\"," + e + "}," + e +
                       std::string(c.length, 'x') + e + "{" + e + "[\"message\"] = \"second\"," + e + "}" + e;
    writeFile(dir / std::string(kReporterFile), text);
    auto r = ParseReporterSavedVars(dir.path().string());
    ASSERT_OK(r);
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->size(), c.entries) << c.length << (e.size() == 2 ? " CRLF" : " LF");
  }
}

// Collision 2 has no target and an empty callers table; the one caller of collision 3 has neither
// line nor timestamp. Callers are numbered tables inside numbered tables, so their braces must not
// be taken for the end of a collision.
const char* kInspector = R"(VelkorInspector_SV =
{
    ["Default"] = 
    {
        ["@Player"] = 
        {
            ["$AccountWide"] = 
            {
                ["collisions"] = 
                {
                    [1] = 
                    {
                        ["target"] = "ZO_Tooltip_AddItem",
                        ["type"] = "PreHook",
                        ["callers"] = 
                        {
                            [1] = 
                            {
                                ["addon"] = "MasterMerchant",
                                ["line"] = "user:/AddOns/MM/MM.lua:10: in \"hook\"",
                                ["timestamp"] = 1700000100,
                                ["count"] = 4,
                            },
                            [2] = 
                            {
                                ["addon"] = "TamrielTradeCentre",
                                ["line"] = "user:/AddOns/TTC/TTC.lua:5",
                                ["timestamp"] = 1700000200,
                                ["count"] = 1,
                            },
                        },
                    },
                    [2] = 
                    {
                        ["type"] = "Override",
                        ["callers"] = 
                        {
                        },
                    },
                    [3] = 
                    {
                        ["target"] = "SCENE_MANAGER",
                        ["type"] = "Override",
                        ["callers"] = 
                        {
                            [1] = 
                            {
                                ["addon"] = "Azurah",
                                ["count"] = 2,
                            },
                        },
                    },
                },
            },
        },
    },
}
)";

TEST(Inspector, ParsesCollisionsWithCallers) {
  for (bool windowsLineEnds : {false, true}) {
    TempDir dir;
    writeFile(dir / std::string(kInspectorFile), windowsLineEnds ? crlf(kInspector) : std::string(kInspector));
    auto r = ParseInspectorSavedVars(dir.path().string());
    ASSERT_OK(r);
    ASSERT_TRUE(r->has_value());
    const auto& c = **r;
    // The outermost brace opens the first collision, whose fields are then
    // gathered into it; a collision without a target is dropped.
    ASSERT_EQ(c.size(), 2u) << json::encode(c);
    EXPECT_EQ(c[0].Target, "ZO_Tooltip_AddItem");
    EXPECT_EQ(c[0].Type, "PreHook");
    ASSERT_TRUE(c[0].Callers.has_value());
    ASSERT_EQ(c[0].Callers->size(), 2u);
    // The initialiser gives count before timestamp, the other way round from the file.
    EXPECT_EQ((*c[0].Callers)[0], (domain::HookCaller{"MasterMerchant", "user:/AddOns/MM/MM.lua:10: in \"hook\"", 4,
                                                       1700000100}));
    EXPECT_EQ((*c[0].Callers)[1].Addon, "TamrielTradeCentre");
    EXPECT_EQ(c[1].Target, "SCENE_MANAGER");
    ASSERT_TRUE(c[1].Callers.has_value());
    EXPECT_EQ((*c[1].Callers)[0].Count, 2);
  }
  TempDir empty;
  auto missing = ParseInspectorSavedVars(empty.path().string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST(LoadImpact, ScoresLevelsAndProfilerTimes) {
  // The scores fit half a point per KiB of saved variables, 0.3 per Lua file and 0.2 per MiB of
  // folder: 300 KiB gives 150, 40 files 12 and 5 MiB 1, together 163. The level goes with the
  // truncated score: 20 is still Low and 21 Medium, 500 still High and 501 Very High.
  struct Case {
    int64_t folder, lua, sv;
    int64_t score;
    const char* level;
  } cases[] = {
      {5 << 20, 40, 300 * 1024, 163, "High"},
      {0, 0, 1001 * 1024 + 900, 500, "High"},  // 500.9 truncates to 500
      {0, 0, 1002 * 1024, 501, "Very High"},
      {0, 0, 41 * 1024 + 1014, 20, "Low"},     // 20.99
      {0, 70, 0, 21, "Medium"},
      {0, 0, 0, 0, "Low"},
  };
  for (const auto& c : cases) {
    auto m = computeLoadMetrics(c.folder, c.lua, c.sv);
    EXPECT_EQ(m.ImpactScore, c.score) << c.sv;
    EXPECT_EQ(m.ImpactLevel, c.level) << c.sv;
  }

  // A value may stand on the line after its key, and two pairs may share a line. For a repeated
  // key the later number wins, 130 over 120, and a text value is passed over.
  auto times = parseProfilerTimes("P =\n{\n    [\"MyAddon\"] = \n 120,\n [\"My Title\"]=7, [\"MyAddon\"] = 130,\n"
                                  "[\"name\"] = \"text\",\n}\n");
  EXPECT_EQ(times, (std::map<std::string, int64_t>{{"MyAddon", 130}, {"My Title", 7}}));
}

TEST(LoadImpact, MeasureFolder) {
  TempDir dir;
  // Sizes add up over subfolders and file types: 100 + 50 + 10 + 1 + 2 = 163. Only a.lua and b.lua
  // count as Lua files, since the name must end in .lua in lower case.
  writeFile(dir / "A/a.lua", std::string(100, 'x'));
  writeFile(dir / "A/sub/b.lua", std::string(50, 'x'));
  writeFile(dir / "A/C.LUA", std::string(10, 'x'));
  writeFile(dir / "A/lua", std::string(1, 'x'));
  writeFile(dir / "A/x.lua.txt", std::string(2, 'x'));
  auto f = measureFolder((dir / "A").string());
  EXPECT_EQ(f.sizeBytes, 163);
  EXPECT_EQ(f.luaFiles, 2);
  // A folder that does not exist measures as zero; there is no error to handle.
  auto none = measureFolder((dir / "missing").string());
  EXPECT_EQ(none.sizeBytes, 0);
  EXPECT_EQ(none.luaFiles, 0);
}

}  // namespace
}  // namespace velkor::manager
