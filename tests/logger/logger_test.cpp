/*
 * Checks level names and line formats as plain functions first, then the log files and standard
 * output that a configured logger writes. InitLogger sets up state shared by the whole process, so
 * each file test configures it, logs entries and reads its file back, and the fixture switches
 * logging off afterwards. Standard output is captured or closed around the entries because an
 * enabled logger writes there as well as to the file.
 */
#include <unistd.h>

#include "base/json.h"
#include "logger/logger.h"
#include "support/test_support.h"

namespace velkor::logger {
namespace {

// Names match in any letter case, and an unknown or empty name gives Info instead of an error.
// Parsing "warn" and naming the level again gives "warning", so names do not always survive the
// round trip.
TEST(Logger, LevelNames) {
  struct Case {
    const char* in;
    Level want;
  } cases[] = {{"panic", Level::Panic}, {"FATAL", Level::Fatal}, {"error", Level::Error},
               {"WARNING", Level::Warn}, {"warn", Level::Warn},  {"info", Level::Info},
               {"Debug", Level::Debug},  {"trace", Level::Trace}, {"verbose", Level::Info},
               {"", Level::Info}};
  for (const auto& c : cases) EXPECT_EQ(parseLevel(c.in), c.want) << c.in;
  EXPECT_EQ(levelName(Level::Warn), "warning");
}

TEST(Logger, LineFormats) {
  // The time is passed in as text, which lets whole lines be compared exactly.
  const char* t = "2026-12-18T10:48:34+01:00";
  // The line break inside the message is escaped, so an entry stays on one line and the file can
  // be read line by line.
  EXPECT_EQ(formatJSONLine(Level::Info, "Hello \"x\"\n", t),
            "{\"level\":\"info\",\"msg\":\"Hello \\\"x\\\"\\n\",\"time\":\"2026-12-18T10:48:34+01:00\"}\n");
  EXPECT_EQ(formatTextLine(Level::Info, "Started", t), "time=\"2026-12-18T10:48:34+01:00\" level=info msg=Started\n");
  // The space is what brings the quotes; a message of one plain word, as above, goes without them.
  EXPECT_EQ(formatTextLine(Level::Warn, "two words", t),
            "time=\"2026-12-18T10:48:34+01:00\" level=warning msg=\"two words\"\n");
  // None of these marks calls for quotes.
  EXPECT_EQ(formatTextLine(Level::Debug, "a/b_c-1.2+x^y@z", t),
            "time=\"2026-12-18T10:48:34+01:00\" level=debug msg=a/b_c-1.2+x^y@z\n");
  EXPECT_EQ(formatTextLine(Level::Error, "say \"hi\"\\", t),
            "time=\"2026-12-18T10:48:34+01:00\" level=error msg=\"say \\\"hi\\\"\\\\\"\n");
}

class LoggerFile : public ::testing::Test {
 protected:
  // Runs before the temporary folder is destroyed, so the logger no longer points into it and
  // later tests do not write there.
  void TearDown() override { (void)InitLogger(false, "", "", ""); }
  testing::TempDir dir;
};

TEST_F(LoggerFile, WritesJSONLinesAppendsAndFilters) {
  auto path = dir / "sub/dir/velkor.log";
  // Text from an earlier run, which must survive because the logger appends.
  testing::writeFile(path, "earlier line\n");
  ::testing::internal::CaptureStdout();
  // The level is accepted in capitals and holds back the Info entry below.
  ASSERT_OK(InitLogger(true, path.string(), "json", "WARNING"));
  Info("Hidden");
  Warnf("Disk {} is full", "C:");
  Errorf("Failed: {}", 3);
  ShellLogger().Warning("From shell");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string file = testing::readFile(path);
  ASSERT_EQ(file.rfind("earlier line\n", 0), 0u);
  // 13 is the length of "earlier line" with its line break, so only the new entries remain.
  std::string lines = file.substr(13);
  EXPECT_EQ(out, lines);  // standard output and the file get the same lines
  std::vector<json::Json> entries;
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t nl = lines.find('\n', pos);
    auto j = json::parse(lines.substr(pos, nl - pos));
    ASSERT_OK(j);
    entries.push_back(*j);
    pos = nl + 1;
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["level"], "warning");
  EXPECT_EQ(entries[0]["msg"], "Disk C: is full");
  EXPECT_EQ(entries[1]["level"], "error");
  EXPECT_EQ(entries[2]["msg"], "From shell");
  EXPECT_EQ(entries[0].begin().key(), "level");
  // The first "time" must sit right behind the last comma followed by "time", so the key occurs
  // once and is not the first key.
  EXPECT_EQ(entries[0].dump().find("\"time\""), entries[0].dump().rfind(",\"time\"") + 1);
}

// The log file is capped: past the limit it becomes ".1" (older files move
// up, the oldest kept one is dropped) and a fresh file begins; an oversized
// file found at start is rotated first. No line is split or lost.
TEST_F(LoggerFile, LogFileIsRotatedAtItsSizeLimit) {
  auto path = dir / "velkor.log";
  testing::writeFile(path, std::string(300, 'x') + "\n");  // already over the limit
  // Set before InitLogger, which already applies the limit to the file of 301 bytes it finds.
  SetLogRotation(256, 2);
  ::testing::internal::CaptureStdout();
  ASSERT_OK(InitLogger(true, path.string(), "text", "info"));
  // With a time stamp as long as the one in LineFormats a line takes 58 bytes: four make 232, and
  // a fifth would make 290 and pass the limit. So 40 lines rotate the file many times, and the
  // three files that remain hold about the last twelve.
  const int kLines = 40;
  for (int i = 0; i < kLines; ++i) Infof("Line {:02}", i);
  (void)::testing::internal::GetCapturedStdout();
  (void)InitLogger(false, "", "", "");
  // The limits are shared by the whole process and TearDown does not reset them, so they are put
  // back here for later tests.
  SetLogRotation(kDefaultMaxLogBytes, kDefaultKeptLogFiles);

  // Two rotated files are kept, so the number 3 must not appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "velkor.log.3"));
  std::string all;
  for (const char* suffix : {".2", ".1", ""}) {
    auto p = std::filesystem::path(path.string() + suffix);
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    std::string text = testing::readFile(p);
    EXPECT_LE(text.size(), 256u) << p;
    all += text;
  }
  // The newest lines are all there, in order, each whole.
  for (int i = kLines - 5; i < kLines; ++i) {
    EXPECT_NE(all.find(fmt::format("msg=\"Line {:02}\"\n", i)), std::string::npos) << i;
  }
  EXPECT_EQ(all.find(std::string(300, 'x')), std::string::npos);  // the oldest file was dropped
}

TEST_F(LoggerFile, UpperCaseJSONGivesTextAndDisabledWritesNothing) {
  auto path = dir / "velkor.log";
  // Unlike the level, the format name is case-sensitive: only "json" gives JSON, and "JSON" falls
  // back to text.
  ASSERT_OK(InitLogger(true, path.string(), "JSON", "debug"));
  ::testing::internal::CaptureStdout();
  Debug("Plain text");
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::readFile(path).find("level=debug msg=\"Plain text\""), std::string::npos);

  auto other = dir / "other.log";
  ASSERT_OK(InitLogger(true, other.string(), "json", "trace"));
  // The first call creates other.log, and this one must let go of it: the entry below may reach
  // neither that file nor the standard streams.
  ASSERT_OK(InitLogger(false, "", "json", "trace"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Errorf("Nothing {}", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::readFile(other), "");
}

TEST_F(LoggerFile, ClosedStandardOutputStillReachesFile) {
  auto path = dir / "velkor.log";
  // A copy of the descriptor, needed to bring standard output back after the close.
  int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  auto r = InitLogger(true, path.string(), "text", "info");
  Info("Still logged");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Checked only after standard output is restored, so that a failure can still be printed.
  ASSERT_OK(r);
  EXPECT_NE(testing::readFile(path).find("msg=\"Still logged\""), std::string::npos);
}

// The most severe level keeps its own name, and configuring it lets its own
// entries through while fatal ones are held back.
TEST_F(LoggerFile, PanicEntriesAreNamedAndLetThroughAtPanicLevel) {
  auto path = dir / "velkor.log";
  ASSERT_OK(InitLogger(true, path.string(), "json", "panic"));
  ::testing::internal::CaptureStdout();
  log(Level::Fatal, "Held back");
  log(Level::Panic, "Let through");
  (void)::testing::internal::GetCapturedStdout();
  std::string file = testing::readFile(path);
  EXPECT_EQ(file.find("Held back"), std::string::npos) << file;
  // Parses the first line only, so the entry let through must also be the first one in the file.
  auto j = json::parse(file.substr(0, file.find('\n')));
  ASSERT_OK(j);
  EXPECT_EQ((*j)["level"], "panic");
  EXPECT_EQ((*j)["msg"], "Let through");

  // Appends to the same file after the JSON line, so the entries are searched for instead of
  // comparing the whole text.
  ASSERT_OK(InitLogger(true, path.string(), "text", "fatal"));
  ::testing::internal::CaptureStdout();
  log(Level::Panic, "P");
  log(Level::Fatal, "F");
  log(Level::Error, "E");
  (void)::testing::internal::GetCapturedStdout();
  file = testing::readFile(path);
  EXPECT_NE(file.find("level=panic msg=P\n"), std::string::npos) << file;
  EXPECT_NE(file.find("level=fatal msg=F\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("msg=E"), std::string::npos) << file;
}

// With standard output closed the log file must not take its place: each
// entry reaches the file once, and later writes to standard output do not
// land in the log file.
TEST_F(LoggerFile, ClosedStandardOutputDoesNotDoubleFileLines) {
  auto path = dir / "velkor.log";
  // Empties the buffer while standard output is still open, so that earlier test output is not
  // lost or written elsewhere.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  // The system hands out the lowest free descriptor, so the log file could now receive number 1.
  // The entry would then be written twice, and the stray text would land in the file.
  auto r = InitLogger(true, path.string(), "text", "info");
  Info("Once");
  (void)!::write(STDOUT_FILENO, "stray\n", 6);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_OK(r);
  // Compares everything from the first level to the end of the file, so a second copy of the entry
  // or the stray text would fail here.
  EXPECT_EQ(testing::readFile(path).substr(testing::readFile(path).find(" level=")), " level=info msg=Once\n");
}

TEST_F(LoggerFile, UnopenableFileIsAnError) {
  // A regular file stands where the log's folder should be, so creating the folder fails.
  testing::writeFile(dir / "blocker", "a file, not a folder");
  auto r = InitLogger(true, (dir / "blocker/velkor.log").string(), "text", "info");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("failed to create log directory: ", 0), 0u) << r.error().message();
  testing::writeFile(dir / "ro/velkor.log", "");
  // Here the parent folder is fine, but a folder has the log file's own name, so the failure comes
  // one step later, at opening, with another message.
  std::filesystem::create_directories(dir / "adir.log");
  auto r2 = InitLogger(true, (dir / "adir.log").string(), "text", "info");
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().message().rfind("failed to open log file: ", 0), 0u) << r2.error().message();
}

}  // namespace
}  // namespace velkor::logger
